// The game's host over the Orvi engine.
#include "engine_host.h"

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "orvi/core/app.h"
#include "orvi/core/input.h"
#include "orvi/core/music.h"
#include "orvi/core/sound.h"
#include "orvi/graphics/kinds.h"
#include "orvi/graphics/orvi3d.h"
#include "orvi/graphics/simple.h"
#include "platform/cp932.h"
#include "platform/d3d9.h"
#include "platform/mmsystem.h"
#include "program_folder.h"

namespace shooter {

namespace {

// Pictures load as the format the device prefers for keyed pictures, and
// pure green keys out.
constexpr FormatKind kPictureFormat = 14;
constexpr uint32_t kColorKey = 0xFF00FF00u;

// Equal only when the lengths match and each byte matches after std::tolower; each byte goes
// through unsigned char, because tolower takes only values an unsigned char can hold, or EOF.
bool SameIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// A data path as the game's folder holds it: each part that is there is
// named with its own case (the game's "Data" is the folder "data"), so the
// player is told the very place of a file that is missing.
std::string AsOnDisk(const std::string& path) {
    namespace fs = std::filesystem;
    // shown collects the rebuilt path joined with '/', whatever separators the input used; start
    // runs up to path.size() inclusive so the part after the last separator is handled too.
    std::string shown;
    std::size_t start = 0;
    bool found = true;
    while (start <= path.size()) {
        std::size_t end = path.find_first_of("/\\", start);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(start, end - start);
        start = end + 1;
        // Empty parts, from a leading, trailing or doubled separator, are dropped.
        if (part.empty()) continue;
        // Filesystem errors go to ec instead of throwing; a folder that cannot be listed leaves
        // the part as written.
        std::error_code ec;
        const fs::path folder = shown.empty() ? fs::path(".") : fs::path(shown);
        // Once a part has no match in any case, found stays false and every later part is kept as
        // written. On a case-sensitive disk whose folder data holds no graph in any case,
        // Data/Graph/Aloe.png comes back as data/Graph/Aloe.png.
        if (found && !fs::exists(folder / part, ec)) {
            found = false;
            for (fs::directory_iterator it(folder, ec), end_; !ec && it != end_; it.increment(ec))
                if (SameIgnoringCase(it->path().filename().string(), part)) {
                    part = it->path().filename().string();
                    found = true;
                    break;
                }
        }
        shown += (shown.empty() ? "" : "/") + part;
    }
    return shown;
}

// Reinterprets the game's rect as the engine's; the static_assert checks only that the sizes
// agree, so this relies on the same x, y, w, h field order.
const ::RectF* Engine(const RectF& r) { return reinterpret_cast<const ::RectF*>(&r); }
static_assert(sizeof(RectF) == sizeof(::RectF));

}  // namespace

bool EngineHost::AdvanceFrame() {
    // beforeFrame sees the count of frames already run, so its first call gets 0; the engine's
    // result is returned unchanged.
    if (beforeFrame) beforeFrame(frames_);
    ++frames_;
    return OrviApp::AdvanceFrame(false);
}

// Only the target flag is passed, with depth 1.0, stencil 0 and no rectangles.
void EngineHost::ClearTarget(uint32_t color) { Orvi3D::ClearTarget(D3DCLEAR_TARGET, color, 1.0f, 0, nullptr); }
bool EngineHost::StartScene() { return Orvi3D::StartScene(); }
void EngineHost::FinishScene() { Orvi3D::FinishScene(); }
void EngineHost::ShowFrame() { Orvi3D::ShowFrame(nullptr); }
void EngineHost::RequestExit() { OrviApp::RequestExit(); }

// A picture that cannot be loaded is named to the player on stderr, as the
// file the game's data folder would hold; the game writes its own trace.
CTexture* EngineHost::LoadTexture(const char* path) {
    CTexture* texture = OrviTexture::CreateFromFile(path, kPictureFormat, kColorKey);
    // On failure the message names the path under kDataFolder, with a null path taken as empty;
    // the null texture is still returned for the caller to test.
    if (!texture) games::SayCannotLoad(AsOnDisk(std::string(kDataFolder) + "/" + (path ? path : "")).c_str());
    return texture;
}
void EngineHost::ReleaseTexture(CTexture* texture) { OrviTexture::Release(texture); }
void EngineHost::DrawTexture(CTexture* texture, const RectF& dst, const RectF& src, uint32_t color) {
    OrviSimple::DrawTexture(texture, Engine(dst), Engine(src), color);
}

CSprite2D* EngineHost::CreateSprite(CTexture* texture) {
    // Each sprite draws through the one texture attached at slot 0.
    CSprite2D* sprite = OrviSprite2D::Create(6, 1, false);
    OrviSprite2D::AttachTexture(sprite, 0, texture);
    return sprite;
}
void EngineHost::ReleaseSprite(CSprite2D* sprite) { OrviSprite2D::Release(sprite); }

void EngineHost::DrawSprite(CSprite2D* sprite, const RectF& dst, const RectF& src, uint32_t color) {
    // Each call clears the buffer, adds one rectangle at z 1.0, flushes and renders, so nothing
    // batches across calls and one sprite can be drawn many times a frame at different places.
    OrviSprite2D::ClearBuffer(sprite);
    OrviSprite2D::DrawRect(sprite, Engine(dst), 1.0f, Engine(src), color, 1);
    OrviSprite2D::FlushBuffer(sprite);
    OrviSprite2D::Render(sprite);
}

void EngineHost::DrawSpriteRotated(CSprite2D* sprite, const RectF& dst, const RectF& src, uint32_t color,
                                   int angle) {
    OrviSprite2D::ClearBuffer(sprite);
    OrviSprite2D::DrawRectRotated(sprite, Engine(dst), 1.0f, Engine(src), color, angle, 1, 0.0f, 0.0f);
    OrviSprite2D::FlushBuffer(sprite);
    OrviSprite2D::Render(sprite);
}

CFont* EngineHost::CreateFont(const char* face, int size, bool italic, bool bold) {
    return OrviFont::Create(face, size, italic, bold);
}
void EngineHost::ReleaseFont(CFont* font) { OrviFont::Release(font); }
void EngineHost::DrawText(CFont* font, int x, int y, uint32_t color, const char* text) {
    // Push and Pop bracket the draw; the "%s" format prints the text literally, percent signs
    // included.
    OrviFont::Push(font, true);
    OrviFont::DrawFormattedText(x, y, color, "%s", text);
    OrviFont::Pop();
}

bool EngineHost::CheckPad(int kind, int button) { return OrviInput::CheckPadButton(0, kind, button); }

int EngineHost::LoadSound(const char* path) { return OrviSound::CreateFromFile(path, 0, true, false, 1); }
void EngineHost::SetSoundVolume(int sound, int volume) { OrviSound::SetVolume(sound, static_cast<float>(volume), 0); }
void EngineHost::PlaySound(int sound) { OrviSound::Play(sound, 0); }
bool EngineHost::IsSoundPlaying(int sound) { return OrviSound::IsPlaying(sound, 0); }
void EngineHost::StopSound(int sound) { OrviSound::Stop(sound, 0); }
void EngineHost::ReleaseSound(int sound) { OrviSound::Release(sound); }
int EngineHost::LoadMusic(const char* path) { return OrviMusic::CreateFromMidi(path, 1); }
void EngineHost::SetMusicVolume(int music, int volume) { OrviMusic::SetVolume(music, static_cast<float>(volume)); }
void EngineHost::PlayMusic(int music, int repeats) { OrviMusic::Play(music, repeats); }
void EngineHost::StopMusic(int music) { OrviMusic::Stop(music); }
void EngineHost::ReleaseMusic(int music) { OrviMusic::Release(music); }

// Unsigned subtraction gives the right span even when timeGetTime has wrapped since startMs was
// taken.
uint32_t EngineHost::ProcessMilliseconds() { return timeGetTime() - startMs; }

// The game's texts are CP932 without line ends; a terminal reads UTF-8
// lines.
void EngineHost::Trace(const char* text) {
    // A null text traces an empty line; the flush after each line shows it at once even when
    // stdout is piped.
    std::string line = platform::Cp932ToUtf8(text ? text : "");
    line += '\n';
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace shooter
