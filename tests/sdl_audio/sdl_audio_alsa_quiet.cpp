// ALSA's own error lines stay off stderr: the SDL audio output is opened on
// ALSA with a card that does not exist (as on a machine without a sound
// card), in a child process whose stderr is kept. Without GAMES_DEBUG_OUTPUT
// no "ALSA lib" line may reach it; with GAMES_DEBUG_OUTPUT=1 they do (so the
// case really made ALSA complain). The program ends itself within a minute.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/dsound.h"

namespace {

int OpenAudio() {
  IDirectSound8* ds = nullptr;
  if (DirectSoundCreate8(nullptr, &ds, nullptr) != DS_OK) return 1;
  ds->Release();
  return 0;
}

// The child's stderr, or "" when it failed.
std::string RunChild(const char* self, bool debugOutput) {
  const std::string file = "/tmp/sdl-audio-alsa-" + std::to_string(getpid()) + ".txt";
  const pid_t pid = fork();
  if (pid < 0) return "";
  if (pid == 0) {
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0 || dup2(fd, 2) < 0) _exit(126);
    setenv("SDL_AUDIODRIVER", "alsa", 1);
    setenv("ALSA_CARD", "NoSuchCardForThisTest", 1);
    if (debugOutput) setenv("GAMES_DEBUG_OUTPUT", "1", 1);
    else unsetenv("GAMES_DEBUG_OUTPUT");
    execl(self, self, "child", static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  std::remove(file.c_str());
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "sdl_audio_alsa_quiet: the child failed (status 0x%x):\n%s", status, text.str().c_str());
    return "";
  }
  return text.str();
}

bool HasAlsaLine(const std::string& text) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("ALSA lib ", 0) == 0) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "child") return OpenAudio();
  alarm(60);
  const std::string quiet = RunChild(argv[0], false);
  const std::string debug = RunChild(argv[0], true);
  if (!HasAlsaLine(debug)) {
    std::fprintf(stderr, "sdl_audio_alsa_quiet: ALSA said nothing about the missing card:\n%s", debug.c_str());
    return 1;
  }
  if (HasAlsaLine(quiet)) {
    std::fprintf(stderr, "sdl_audio_alsa_quiet: ALSA's lines reached stderr:\n%s", quiet.c_str());
    return 1;
  }
  std::printf("sdl_audio_alsa_quiet: ALSA's lines go to the debugger output only\n");
  return 0;
}
