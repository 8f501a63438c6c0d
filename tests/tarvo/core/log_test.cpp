/*
 * Tests the log writer on a real file in the fixture's directory. Nothing is written before a
 * directory is set, StartLog empties the file, and lines written in pieces get stamps and indents.
 * Line ends become CR LF, Japanese text is written as CP932, long text goes through a temporary
 * buffer, and formatted text is bounded. The tests also cover directories whose names end in a
 * double-byte character, network error lines, and the indented system report. Expected text uses
 * Log(), which turns each stamp into "T:".
 */
#include "tarvo/core/log.h"

#include <string>

#include "log_fixture.h"
#include "platform/cp932.h"
#include "tarvo/core/memory.h"

namespace {

using LogTest = LogDirFixture;

TEST_F(LogTest, NothingIsWrittenBeforeTheLogStarts) {
  g_system.logDirectory[0] = '\0';
  // With no directory set, the call returns -1 and no file is created.
  EXPECT_EQ(WriteLog("early\n"), -1);
  EXPECT_FALSE(LogExists());
}

TEST_F(LogTest, StartReplacesAnOldLogWithAnEmptyOne) {
  { std::ofstream(LogPath()) << "old contents"; }
  EXPECT_EQ(StartLog(), 0);
  EXPECT_TRUE(LogExists());
  EXPECT_EQ(RawLog(), "");
  EXPECT_STREQ(g_system.logFileName, "Log.txt");
}

TEST_F(LogTest, LineWrittenInPiecesGetsOneStampAndTheIndent) {
  StartLog();
  IndentLog();
  EXPECT_EQ(WriteLog("a\nb"), -1);
  EXPECT_EQ(g_system.logLineOpen, 1);
  WriteLog("c\n");
  EXPECT_EQ(g_system.logLineOpen, 0);
  UnindentLog();
  UnindentLog();  // stays at 0
  EXPECT_EQ(g_system.logIndent, 0);
  WriteLog("d\n");
  WriteLog("");  // an empty text opens a line
  WriteLog("e\n");
  // Only the first line each call opens gets the stamp and the tab: "b" after the embedded newline
  // and "c" continuing the open line get neither, and "e" finishes the line that the empty write
  // opened.
  EXPECT_EQ(Log(), "T:\ta\r\nbc\r\nT:d\r\nT:e\r\n");
  EXPECT_TRUE(std::regex_search(RawLog(), std::regex("^[0-9]+:\t")));
}

TEST_F(LogTest, LineEndsAfterTheFirstCrLfAreCopiedAsTheyStand) {
  // Each LF becomes CR LF until the text holds a CR LF of its own; line ends after that are copied
  // unchanged, as the second case shows.
  struct Case {
    const char* text;
    const char* written;
  } cases[] = {
      {"p\nq\n", "p\r\nq\r\n"},
      {"p\nq\r\nr\ns\n", "p\r\nq\r\nr\ns\n"},
      {"\n", "\r\n"},
  };
  for (const Case& c : cases) {
    // Each case restarts the log, so every comparison sees only its own output.
    StartLog();
    WriteLog(c.text);
    EXPECT_EQ(Log(), std::string("T:") + c.written) << c.text;
  }
}

TEST_F(LogTest, JapaneseTextIsWrittenAsCp932) {
  StartLog();
  WriteLog(SJIS("システムの情報を出力します\n"));
  EXPECT_EQ(Log(), "T:" + platform::Utf8ToCp932("システムの情報を出力します\r\n"));
}

TEST_F(LogTest, LongTextUsesATemporaryBlockAndFreesIt) {
  StartLog();
  const int countBefore = g_system.memory.count;
  std::string text(700, 'x');
  text += "\nend\n";
  WriteLog(text.c_str());
  EXPECT_EQ(Log(), "T:" + std::string(700, 'x') + "\r\nend\r\n");
  // The block count is unchanged, so the temporary buffer for the 705-byte text was freed.
  EXPECT_EQ(g_system.memory.count, countBefore);
}

TEST_F(LogTest, FormatIsBoundedAndKeepsItsLineEnd) {
  StartLog();
  const std::string big(3000, 'y');
  EXPECT_EQ(WriteLogFormat("%s", big.c_str()), -1);
  // The 3000 bytes are cut to 1023, and the line end is still written, which closes the line.
  EXPECT_EQ(Log(), "T:" + std::string(1023, 'y') + "\r\n");
  EXPECT_EQ(g_system.logLineOpen, 0);

  // A double-byte character cut by the bound is dropped whole.
  StartLog();
  std::string kana;
  for (int i = 0; i < 600; ++i) kana += platform::Utf8ToCp932("あ");
  WriteLogFormat("%s%s", "z", kana.c_str());
  // The expected text keeps 'z' and 1022 bytes, which is 511 whole characters, so the bound never
  // ends between a character's two bytes.
  EXPECT_EQ(Log(), "T:z" + kana.substr(0, 1022) + "\r\n");
}

TEST_F(LogTest, DirectoryEndingInATrailByte5CStillGetsASeparator) {
  // "ソ" is 0x83 0x5C: its second byte must not count as a backslash.
  StartLog();
  std::filesystem::create_directory(dir_ + "/" + "ソ");
  const std::string dir = dir_ + "/" + platform::Utf8ToCp932("ソ");
  // The log directory is given as CP932 bytes, but the check looks for the file under the UTF-8
  // name created above.
  std::snprintf(g_system.logDirectory, sizeof(g_system.logDirectory), "%s", dir.c_str());
  WriteLog("x\n");
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/ソ/Log.txt"));
}

TEST_F(LogTest, NetworkErrorLineCarriesTheSocketError) {
  StartLog();
  FARPROC saved = g_system.ws2_32.pWSAGetLastError;
  // A lambda returning 10061 stands in for WSAGetLastError; it is restored before the checks so
  // that a failed check does not leave it in place.
  g_system.ws2_32.pWSAGetLastError = reinterpret_cast<FARPROC>(+[]() -> std::intptr_t { return 10061; });
  EXPECT_EQ(LogNetworkError("connect %d", 7), -1);
  g_system.ws2_32.pWSAGetLastError = saved;
  EXPECT_EQ(Log(), "T:" + platform::Utf8ToCp932("ネットワークログ。connect 7[10061]\r\n"));
}

}  // namespace

namespace {

TEST_F(LogTest, SystemReportIsIndentedUnderItsHeading) {
  StartLog();
  EXPECT_EQ(LogSystemInfo(), 0);
  // The report indents its body and leaves the indent back at 0.
  EXPECT_EQ(g_system.logIndent, 0);
  const std::string log = platform::Cp932ToUtf8(Log());
  const std::string head =
      "T:システムの情報を出力します\r\n"
      "T:\tＴａｒｖｏライブラリ Ver3.05e\r\n"
      "T:\t論理プロセッサの数 : " +
      std::to_string(g_system.processorCount) +
      "\r\n"
      "T:\tＯＳ  Windows7 ( Build 7601 Service Pack 1 )\r\n";
  EXPECT_EQ(log.substr(0, head.size()), head) << log;
  EXPECT_EQ(g_system.windowsVersion, 0x109);
  EXPECT_STREQ(g_system.osText, "Windows7 ( Build 7601 Service Pack 1 )");
  EXPECT_GE(g_system.processorCount, 1);
#if defined(__x86_64__)
  // Every x86-64 processor has SSE2.
  EXPECT_EQ(g_system.sse2Usable, 1);
  EXPECT_NE(log.find("T:\tＭＭＸ命令を使用します\r\nT:\tＳＳＥ命令が使用可能です\r\n"
                     "T:\tＳＳＥ２命令が使用可能です\r\nT:\tＣＰＵベンダ："),
            std::string::npos)
      << log;
#endif
  // Every line after the heading carries one tab.
  std::size_t lines = 0;
  // For each line after the heading, the character right after "\r\nT:" must be a tab.
  for (std::size_t at = log.find("\r\nT:"); at != std::string::npos; at = log.find("\r\nT:", at + 1)) {
    EXPECT_EQ(log[at + 4], '\t') << log.substr(at);
    ++lines;
  }
  EXPECT_GE(lines, 4u);
}

}  // namespace
