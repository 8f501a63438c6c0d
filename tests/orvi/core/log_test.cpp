/*
 * Checks OrviLog against exact output. Open with a title writes a Shift_JIS HTML header, each
 * Print call appends its printf-formatted text, and the coloured calls wrap it in bold FONT tags.
 * PrintLineBreak adds a BR, and Close writes the trailer. With the console enabled, the same text
 * also goes to the OrviConsole descriptor as ANSI colour codes, which a test catches through a
 * pipe. Open needs SetFileName first, and TearDown resets the name, the console and the descriptor
 * so that no test sees another's. A last test checks that OrviMemory blocks come back zero-filled.
 */
#include "orvi/core/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "orvi/core/console.h"
#include "orvi/core/memory.h"
#include "platform/cp932.h"
#include "orvi/support/temp_dir.h"

namespace {

// Does the same conversion as the log writer: each "\n" becomes "\r\n", so "a\nb" becomes
// "a\r\nb".
std::string Crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

class OrviLogTest : public ::testing::Test {
 protected:
  void TearDown() override {
    OrviLog::Close();
    OrviLog::SetFileName("");
    OrviLog::EnableConsole(false);
    // Puts console output back on stderr after a test has pointed it at a pipe.
    OrviConsole::SetOutputDescriptor(STDERR_FILENO);
  }
  orvi_test::TempDir dir_;
};

TEST_F(OrviLogTest, WritesTheExactHtmlOfASession) {
  OrviLog::SetFileName("test.html");
  ASSERT_TRUE(OrviLog::Open("Tolvek"));
  OrviLog::PrintTitle("%s", SJIS("アプリケーション開始"));
  OrviLog::PrintBlue("OrviSound::CreateFromFile");
  // A percent sign or an angle bracket inside an argument is written as it is, with no escaping.
  OrviLog::Print(" : [ No.%u ] : %s", 3u, "100% <raw>");
  OrviLog::PrintGreen("Success!");
  // A line break writes BR and then CRLF, so the coloured spans and plain text before it stay on
  // one line.
  OrviLog::PrintLineBreak();
  OrviLog::PrintRed("%s", SJIS("　　ファイルのデコードに失敗"));
  OrviLog::PrintBold("step");
  OrviLog::PrintLineBreak();
  OrviLog::Close();

  std::string expected = Crlf(platform::Utf8ToCp932(
      "<HTML>\n<HEAD>\n<META http-equiv=\"Content-Type\" content=\"text/html; charset=Shift_JIS\">\n"
      "<TITLE>Tolvek</TITLE>\n<STYLE type=\"text/css\">\n<!--\nBODY{\n  font-size : 12px;\n"
      "  font-family : \"ＭＳ ゴシック\";\n}\n-->\n</STYLE>\n</HEAD>\n"
      "<BODY bgcolor=\"#ffffff\" text=\"#000000\" link=\"#444444\" vlink=\"#444444\" alink=\"#444444\">\n"
      "<TABLE width=\"100%\" bgcolor=\"#000000\">\n  <TBODY>\n    <TR>\n      <TD align=\"center\">\n"
      "        <B>\n          <FONT color=\"WHITE\">アプリケーション開始</FONT>\n        </B>\n"
      "      </TD>\n    </TR>\n  </TBODY>\n</TABLE>\n"
      "<B><FONT color=\"BLUE\">OrviSound::CreateFromFile</FONT></B>"
      " : [ No.3 ] : 100% <raw>"
      "<B><FONT color=\"GREEN\">Success!</FONT></B><BR>\n"
      "<B><FONT color=\"RED\">　　ファイルのデコードに失敗</FONT></B>"
      "<B>step</B><BR>\n"
      "</BODY>\n</HTML>\n"));
  EXPECT_EQ(orvi_test::ReadFile(dir_ / "test.html"), expected);
}

TEST_F(OrviLogTest, ConsoleMirrorsTheTextInColour) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  OrviConsole::SetOutputDescriptor(fds[1]);
  OrviLog::SetFileName("console.html");
  OrviLog::EnableConsole(true);
  ASSERT_TRUE(OrviLog::Open("T"));
  // Opening the log with the console enabled opens the console too, and Close closes it again.
  EXPECT_TRUE(OrviConsole::IsOpen());
  OrviLog::PrintBlue("%s", "50% done");
  OrviLog::Print("plain");
  OrviLog::PrintLineBreak();
  OrviLog::PrintTitle("title");
  std::string longText(2000, 'x');
  OrviLog::Print("%s", longText.c_str());
  OrviLog::Close();
  EXPECT_FALSE(OrviConsole::IsOpen());
  ::close(fds[1]);
  std::string got;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) got.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  // White on blue (0x17), the text, back to grey; black on white for titles;
  // console texts are cut at 1023 bytes.
  EXPECT_EQ(got, "\x1b[37;44m50% done\x1b[0mplain\n\x1b[30;47mtitle\x1b[0m" + std::string(1023, 'x'));
}

// Without a file name, Open fails and the console stays closed, and the later prints and Close put
// nothing on disk.
TEST_F(OrviLogTest, WithoutAFileNameNothingIsWritten) {
  OrviLog::EnableConsole(true);
  EXPECT_FALSE(OrviLog::Open("T"));
  EXPECT_FALSE(OrviLog::IsOpen());
  EXPECT_FALSE(OrviConsole::IsOpen());
  OrviLog::PrintBlue("nothing");
  OrviLog::PrintLineBreak();
  OrviLog::Close();
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

// Each block is filled with 0xAB before it is freed, so a block handed out again in the next round
// would still have to be zeroed by Alloc. A zero size still gives a pointer, and Free takes null.
TEST(OrviMemoryTest, BlocksComeBackZeroFilled) {
  for (int round = 0; round < 3; ++round) {
    auto* block = static_cast<unsigned char*>(OrviMemory::Alloc(4096));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(block[i], 0) << i;
    std::memset(block, 0xAB, 4096);
    OrviMemory::Free(block);
  }
  void* empty = OrviMemory::Alloc(0);
  EXPECT_NE(empty, nullptr);
  OrviMemory::Free(empty);
  OrviMemory::Free(nullptr);
}

}  // namespace
