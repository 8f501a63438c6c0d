// The game's host over the Orvi engine: every call of the game goes to the
// engine's static component classes with the values the game uses.
#pragma once

#include <functional>

#include "host.h"

namespace shooter {

// The folder the game reads its data from when no pack (Data.bin) holds it.
inline constexpr const char* kDataFolder = "Data";

class EngineHost : public Host {
public:
    // Called before each frame is advanced, with the number of frames run so
    // far; tests press keys and read frames here.
    std::function<void(int)> beforeFrame;

    bool AdvanceFrame() override;
    void ClearTarget(uint32_t color) override;
    bool StartScene() override;
    void FinishScene() override;
    void ShowFrame() override;
    void RequestExit() override;
    CTexture* LoadTexture(const char* path) override;
    void ReleaseTexture(CTexture* texture) override;
    void DrawTexture(CTexture* texture, const RectF& dst, const RectF& src, uint32_t color) override;
    CSprite2D* CreateSprite(CTexture* texture) override;
    void ReleaseSprite(CSprite2D* sprite) override;
    void DrawSprite(CSprite2D* sprite, const RectF& dst, const RectF& src, uint32_t color) override;
    void DrawSpriteRotated(CSprite2D* sprite, const RectF& dst, const RectF& src, uint32_t color,
                           int angle) override;
    CFont* CreateFont(const char* face, int size, bool italic, bool bold) override;
    void ReleaseFont(CFont* font) override;
    void DrawText(CFont* font, int x, int y, uint32_t color, const char* text) override;
    bool CheckPad(int kind, int button) override;
    int LoadSound(const char* path) override;
    void SetSoundVolume(int sound, int volume) override;
    void PlaySound(int sound) override;
    bool IsSoundPlaying(int sound) override;
    void StopSound(int sound) override;
    void ReleaseSound(int sound) override;
    int LoadMusic(const char* path) override;
    void SetMusicVolume(int music, int volume) override;
    void PlayMusic(int music, int repeats) override;
    void StopMusic(int music) override;
    void ReleaseMusic(int music) override;
    uint32_t ProcessMilliseconds() override;
    void Trace(const char* text) override;

    // The program's start, for ProcessMilliseconds.
    uint32_t startMs = 0;

private:
    int frames_ = 0;
};

}  // namespace shooter
