// The game's host over the Orvi engine.
#include "engine_host.h"

#include <cstdio>
#include <string>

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

namespace shooter {

namespace {

// Pictures load as the format the device prefers for keyed pictures, and
// pure green keys out.
constexpr FormatKind kPictureFormat = 14;
constexpr uint32_t kColorKey = 0xFF00FF00u;

const ::RectF* Engine(const RectF& r) { return reinterpret_cast<const ::RectF*>(&r); }
static_assert(sizeof(RectF) == sizeof(::RectF));

}  // namespace

bool EngineHost::AdvanceFrame() {
    if (beforeFrame) beforeFrame(frames_);
    ++frames_;
    return OrviApp::AdvanceFrame(false);
}

void EngineHost::ClearTarget(uint32_t color) { Orvi3D::ClearTarget(D3DCLEAR_TARGET, color, 1.0f, 0, nullptr); }
bool EngineHost::StartScene() { return Orvi3D::StartScene(); }
void EngineHost::FinishScene() { Orvi3D::FinishScene(); }
void EngineHost::ShowFrame() { Orvi3D::ShowFrame(nullptr); }
void EngineHost::RequestExit() { OrviApp::RequestExit(); }

CTexture* EngineHost::LoadTexture(const char* path) {
    return OrviTexture::CreateFromFile(path, kPictureFormat, kColorKey);
}
void EngineHost::ReleaseTexture(CTexture* texture) { OrviTexture::Release(texture); }
void EngineHost::DrawTexture(CTexture* texture, const RectF& dst, const RectF& src, uint32_t color) {
    OrviSimple::DrawTexture(texture, Engine(dst), Engine(src), color);
}

CSprite2D* EngineHost::CreateSprite(CTexture* texture) {
    CSprite2D* sprite = OrviSprite2D::Create(6, 1, false);
    OrviSprite2D::AttachTexture(sprite, 0, texture);
    return sprite;
}
void EngineHost::ReleaseSprite(CSprite2D* sprite) { OrviSprite2D::Release(sprite); }

void EngineHost::DrawSprite(CSprite2D* sprite, const RectF& dst, const RectF& src, uint32_t color) {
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

uint32_t EngineHost::ProcessMilliseconds() { return timeGetTime() - startMs; }

// The game's texts are CP932 without line ends; a terminal reads UTF-8
// lines.
void EngineHost::Trace(const char* text) {
    std::string line = platform::Cp932ToUtf8(text ? text : "");
    line += '\n';
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace shooter
