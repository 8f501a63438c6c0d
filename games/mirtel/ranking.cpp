// The ranking's file format and its ordering rule.
#include "ranking.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace mirtel {

int DefaultScore(int index) { return 2000 - 200 * index; }

void SetDefaultScores(Ranking& ranking) {
    for (int i = 0; i < kRankingSize; ++i) ranking.scores[i] = DefaultScore(i);
}

namespace {

struct Reader {
    const std::string& text;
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
    bool AnyChar() {
        SkipSpace();
        if (pos >= text.size()) return false;
        ++pos;
        return true;
    }
};

}  // namespace

void ParseRanking(const std::string& text, Ranking& ranking) {
    SetDefaultScores(ranking);
    Reader reader{text};
    for (int i = 0; i < kRankingSize; ++i) {
        reader.SkipSpace();
        const size_t start = reader.pos;
        int rank = 0;
        int score = 0;
        if (reader.Integer(rank) && reader.AnyChar() && reader.Integer(score) && reader.AnyChar()) {
            ranking.scores[i] = score;
            continue;
        }
        // An entry that cannot be read keeps its default; reading goes on
        // with the next line, which holds the next rank.
        const size_t end = text.find('\n', start);
        if (end == std::string::npos) return;
        reader.pos = end + 1;
    }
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
    // A ranking that exists but cannot be opened for writing is left alone.
    std::error_code error;
    if (std::filesystem::exists(path, error)) {
        std::FILE* probe = std::fopen(path, "r+b");
        if (!probe) return;
        std::fclose(probe);
    }
    // Through a temporary file and a rename where one can be made, so that a
    // failed write never leaves half a ranking.
    const std::string temporary = std::string(path) + ".tmp";
    if (std::FILE* file = std::fopen(temporary.c_str(), "wb")) {
        const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
        const bool flushed = std::fflush(file) == 0;
        const bool closed = std::fclose(file) == 0;
        if (!(written && flushed && closed && std::rename(temporary.c_str(), path) == 0))
            std::remove(temporary.c_str());
        return;
    }
    // No temporary file here (a folder that only lets the file be written):
    // the file is written in place.
    std::FILE* file = std::fopen(path, "wb");
    if (!file) return;
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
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
