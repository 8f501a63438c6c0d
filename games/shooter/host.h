// The engine calls the shooting game makes, behind one interface: the
// program passes a host over the Orvi engine, tests pass one that records
// what the game draws and plays. Random numbers and angles come from the
// engine's own OrviRandom and OrviMath, which need no device.
#pragma once

#include <cstdint>

// The engine's object handles; the game only passes them along.
class CTexture;
class CSprite2D;
class CFont;

namespace shooter {

// (left, top, width, height).
struct RectF {
    float x, y, w, h;
};

// Kinds of pad query the game uses.
constexpr int kPadPush = 0;
constexpr int kPadHold = 2;

// Pad 0 buttons.
constexpr int kButtonUp = 0;
constexpr int kButtonDown = 1;
constexpr int kButtonLeft = 2;
constexpr int kButtonRight = 3;
constexpr int kButtonShoot = 4;  // Z
constexpr int kButtonBomb = 5;   // X

class Host {
public:
    virtual ~Host() = default;

    // The frame: OrviApp::AdvanceFrame(false), then Orvi3D's clear, scene
    // and present.
    virtual bool AdvanceFrame() = 0;
    virtual void ClearTarget(uint32_t color) = 0;
    virtual bool StartScene() = 0;
    virtual void FinishScene() = 0;
    virtual void ShowFrame() = 0;
    virtual void RequestExit() = 0;

    // Pictures: OrviTexture::CreateFromFile(path, 14, 0xFF00FF00); null when
    // the picture cannot be loaded.
    virtual CTexture* LoadTexture(const char* path) = 0;
    virtual void ReleaseTexture(CTexture* texture) = 0;
    // OrviSimple::DrawTexture.
    virtual void DrawTexture(CTexture* texture, const RectF& dst, const RectF& src, uint32_t color) = 0;

    // OrviSprite2D::Create(6, 1, false) and AttachTexture(sprite, 0, texture).
    virtual CSprite2D* CreateSprite(CTexture* texture) = 0;
    virtual void ReleaseSprite(CSprite2D* sprite) = 0;
    // One ClearBuffer, DrawRect or DrawRectRotated (z 1.0, one texture,
    // centre offset 0, 0), FlushBuffer, Render.
    virtual void DrawSprite(CSprite2D* sprite, const RectF& dst, const RectF& src, uint32_t color) = 0;
    virtual void DrawSpriteRotated(CSprite2D* sprite, const RectF& dst, const RectF& src, uint32_t color,
                                   int angle) = 0;

    // OrviFont::Create, Release, and Push(font, true) + DrawFormattedText(x,
    // y, color, "%s", text) + Pop.
    virtual CFont* CreateFont(const char* face, int size, bool italic, bool bold) = 0;
    virtual void ReleaseFont(CFont* font) = 0;
    virtual void DrawText(CFont* font, int x, int y, uint32_t color, const char* text) = 0;

    // OrviInput::CheckPadButton(0, kind, button).
    virtual bool CheckPad(int kind, int button) = 0;

    // OrviSound: CreateFromFile(path, 0, true, false, 1) (-1 on failure),
    // SetVolume(h, v, 0), Play(h, 0), IsPlaying(h, 0), Stop(h, 0), Release.
    virtual int LoadSound(const char* path) = 0;
    virtual void SetSoundVolume(int sound, int volume) = 0;
    virtual void PlaySound(int sound) = 0;
    virtual bool IsSoundPlaying(int sound) = 0;
    virtual void StopSound(int sound) = 0;
    virtual void ReleaseSound(int sound) = 0;

    // OrviMusic: CreateFromMidi(path, 1) (-1 on failure), SetVolume,
    // Play(h, repeats), Stop, Release.
    virtual int LoadMusic(const char* path) = 0;
    virtual void SetMusicVolume(int music, int volume) = 0;
    virtual void PlayMusic(int music, int repeats) = 0;
    virtual void StopMusic(int music) = 0;
    virtual void ReleaseMusic(int music) = 0;

    // Milliseconds since the program started (the stage's random seed).
    virtual uint32_t ProcessMilliseconds() = 0;
    // A trace text (CP932, no line end) for the standard output.
    virtual void Trace(const char* text) = 0;
};

// The host the game's code talks to; set before the first state is made.
void SetHost(Host* host);
Host& GetHost();

}  // namespace shooter
