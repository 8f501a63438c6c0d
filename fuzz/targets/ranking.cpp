// The balloon game's ranking file "score.dat": any text gives ten scores in
// order, highest first, and the ten scores written back read the same.
#include <string>

#include "fuzz/fuzz_target.h"
#include "ranking.h"

FUZZ_TARGET(ranking) {
  mirtel::Ranking ranking{};
  mirtel::ParseRanking(std::string(reinterpret_cast<const char*>(data), size), ranking);
  for (int i = 1; i < mirtel::kRankingSize; ++i)
    if (ranking.scores[i] > ranking.scores[i - 1]) fuzz::Fail("a read ranking is out of order");
  mirtel::Ranking again{};
  mirtel::ParseRanking(mirtel::FormatRanking(ranking), again);
  for (int i = 0; i < mirtel::kRankingSize; ++i)
    if (again.scores[i] != ranking.scores[i]) fuzz::Fail("a written ranking reads back otherwise");
  return 0;
}
