// The ranking's file format and its ordering rule.
#include "ranking.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <functional>
#include <string_view>

#include "platform/whole_file.h"

namespace mirtel {

int DefaultScore(int index) { return 2000 - 200 * index; }

void SetDefaultScores(Ranking& ranking) {
    for (int i = 0; i < kRankingSize; ++i) ranking.scores[i] = DefaultScore(i);
}

namespace {

struct Reader {
    std::string_view text;
    size_t pos = 0;

    void SkipSpace() {
        while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
    }
    // A decimal integer with an optional sign, refused when out of int range.
    bool Integer(int& out) {
        SkipSpace();
        bool negative = false;
        if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
            negative = text[pos] == '-';
            ++pos;
        }
        if (pos >= text.size() || !std::isdigit(static_cast<unsigned char>(text[pos]))) return false;
        long long value = 0;
        bool overflow = false;
        while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
            if (!overflow) {
                value = value * 10 + (text[pos] - '0');
                if (value > static_cast<long long>(INT_MAX) + 1) overflow = true;
            }
            ++pos;
        }
        if (negative) value = -value;
        if (overflow || value > INT_MAX || value < INT_MIN) return false;
        out = static_cast<int>(value);
        return true;
    }
    // The colon or the unit: any character but a digit, which would be a
    // number's own (a lost colon must not eat the score's first digit).
    bool Separator() {
        SkipSpace();
        if (pos >= text.size() || std::isdigit(static_cast<unsigned char>(text[pos]))) return false;
        ++pos;
        return true;
    }
    bool AtEnd() {
        SkipSpace();
        return pos >= text.size();
    }
};

// One entry "rank : score m", with blanks anywhere between its items and
// nothing else on the line; false for a damaged line.
bool ParseEntry(std::string_view line, int& score) {
    Reader reader{line};
    int rank = 0;
    return reader.Integer(rank) && reader.Separator() && reader.Integer(score) && reader.Separator() &&
           reader.AtEnd();
}

bool Blank(std::string_view line) {
    return std::all_of(line.begin(), line.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
}

}  // namespace

void ParseRanking(const std::string& text, Ranking& ranking) {
    SetDefaultScores(ranking);
    // Line by line, so that a damaged line costs only its own entry: the
    // k-th line that is not blank holds rank k. CR, LF and CR LF all end a
    // line (a CR LF pair leaves a blank line between).
    std::string_view rest = text;
    int index = 0;
    while (index < kRankingSize && !rest.empty()) {
        const size_t end = rest.find_first_of("\r\n");
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        if (Blank(line)) continue;
        int score = 0;
        if (ParseEntry(line, score)) ranking.scores[index] = score;
        ++index;
    }
    // Defaults among read scores (or a file put together by hand) may stand
    // out of order; a new score is put in its place only in an ordered list.
    std::stable_sort(ranking.scores, ranking.scores + kRankingSize, std::greater<int>());
}

void ReadRanking(const char* path, Ranking& ranking) {
    SetDefaultScores(ranking);
    std::FILE* file = std::fopen(path, "rb");
    if (!file) return;
    std::string text;
    char buffer[512];
    size_t got;
    // A real ranking is about 120 bytes; more than this is not one.
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0 && text.size() < 65536) text.append(buffer, got);
    std::fclose(file);
    ParseRanking(text, ranking);
}

std::string FormatRanking(const Ranking& ranking) {
    std::string text;
    char line[64];
    for (int i = 0; i < kRankingSize; ++i) {
        std::snprintf(line, sizeof line, "%d : %dm\r\n", i + 1, ranking.scores[i]);
        text += line;
    }
    return text;
}

void WriteRanking(const char* path, const Ranking& ranking) {
    const std::string text = FormatRanking(ranking);
    // Whole or not at all, and silently: a ranking that cannot be written
    // (a file this player may not write, a full disk) is left as it was.
    // The shared writer goes through a new file of its own beside the
    // ranking, keeps a link a link and the earlier file's mode, owner and
    // other hard links, and writes in place where the folder takes no new
    // file (with the room taken first, so that a full disk keeps the old).
    if (!path) return;
    static_cast<void>(platform::files::WriteWhole(path, text.data(), text.size(), nullptr));
}

void InsertScore(int score, Ranking& ranking) {
    for (int k = 0; k < kRankingSize; ++k) {
        if (ranking.scores[k] < score) {
            const int displaced = ranking.scores[k];
            ranking.scores[k] = score;
            score = displaced;
        }
    }
}

}  // namespace mirtel
