// The ten best heights, kept highest first, and their "score.dat" file.
#pragma once

#include <string>

namespace mirtel {

constexpr int kRankingSize = 10;

struct Ranking {
    int scores[kRankingSize];
    int page;         // 0: menu page, 1: the table
    int cursor;       // 0 (show the table) or 7 (back to the title)
    int pad;          // pad bits of this frame
    int previousPad;  // pad bits of the frame before
    int cursorGraph;  // the balloon picture, drawn as the cursor
};

// The ranking a missing or unreadable file stands for: 2000, 1800, ... 200.
int DefaultScore(int index);
void SetDefaultScores(Ranking& ranking);

// Reads ten entries "rank : score m", one to a line (blank lines skipped;
// CR, LF or CR LF ends a line), any integer as the score, any character but
// a digit as the colon and the unit. A line that does not hold exactly that
// (malformed, overflowing, cut) gives its entry the default, and reading goes
// on with the next line; entries missing at the end take theirs. The list is
// then ordered, highest first.
void ParseRanking(const std::string& text, Ranking& ranking);
void ReadRanking(const char* path, Ranking& ranking);

// The exact file text: ten lines "k : scorem" ending in CR LF.
std::string FormatRanking(const Ranking& ranking);
// A file that exists but cannot be opened for writing is not written.
// Otherwise written to a temporary file and renamed over the old one, so a
// failed write keeps the previous ranking; where no temporary file can be
// made, written in place in one write and cut to length only after it, so
// that the old ranking is never emptied first. Failures are silent.
void WriteRanking(const char* path, const Ranking& ranking);

// Puts a score in its place; equal scores stay ahead, the tenth drops out.
void InsertScore(int score, Ranking& ranking);

}  // namespace mirtel
