// A host for the shooting game's rules that records what the game loads,
// draws and plays, with pads set by the test and objects counted so leaks
// show.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "shooter/host.h"

namespace shooter_test {

using shooter::RectF;

// One record per texture, sprite or font the game creates. Its address, cast to the engine's
// handle type, is the handle the game gets back. Releasing it only clears alive, so the record
// stays for the live counts and for catching a second release.
struct FakeObject {
    std::string kind;  // "texture", "sprite", "font"
    std::string name;  // the picture's path (a sprite: its texture's)
    bool alive = true;
};

// One record per draw, clear or show, in call order. Clear and show leave name empty; text draws
// keep the text in name and the position in dst.x and dst.y with zero size.
struct DrawCall {
    std::string what;  // "texture", "sprite", "rotated", "text", "clear", "show"
    std::string name;  // picture path or text
    RectF dst{}, src{};
    uint32_t color = 0;
    int angle = 0;
};

class FakeHost : public shooter::Host {
public:
    FakeHost() { shooter::SetHost(this); }
    // Passing null on destruction keeps the game from holding a pointer to a host that is gone.
    ~FakeHost() override { shooter::SetHost(nullptr); }

    // Test controls.
    std::set<std::string> missing;   // paths that fail to load
    // The host never changes these sets itself. A test sets them before each frame, and CheckPad
    // answers from them until the next change.
    std::set<int> pushed, held;      // pad 0 buttons for this frame
    // With no function set, AdvanceFrame returns false.
    std::function<bool()> advance;   // AdvanceFrame; default: false
    // Returned unchanged by ProcessMilliseconds, so time stands still unless the test moves it.
    uint32_t clock = 1234;
    bool sceneFails = false;

    // Records.
    std::vector<DrawCall> draws;
    // Kept as the raw bytes the game passes, so tests compare them with SJIS-converted strings.
    std::vector<std::string> traces;  // CP932 bytes
    std::vector<std::string> sounds;  // "play NAME", "stop NAME", "volume NAME 65", ...
    std::vector<std::string> music;
    int exitRequests = 0;

    bool AdvanceFrame() override { return advance ? advance() : false; }
    void ClearTarget(uint32_t color) override { draws.push_back({"clear", "", {}, {}, color, 0}); }
    bool StartScene() override { return !sceneFails; }
    void FinishScene() override {}
    void ShowFrame() override { draws.push_back({"show", "", {}, {}, 0, 0}); }
    void RequestExit() override { ++exitRequests; }

    // Each successful load makes a new record, even for a path already loaded, so Loads counts
    // loads rather than distinct pictures.
    CTexture* LoadTexture(const char* path) override {
        if (missing.count(path)) return nullptr;
        return reinterpret_cast<CTexture*>(Make("texture", path));
    }
    // Free checks the kind, so a sprite passed here is logged in doubleFrees rather than released.
    void ReleaseTexture(CTexture* t) override { Free(reinterpret_cast<FakeObject*>(t), "texture"); }
    void DrawTexture(CTexture* t, const RectF& dst, const RectF& src, uint32_t color) override {
        draws.push_back({"texture", NameOf(t), dst, src, color, 0});
    }
    CSprite2D* CreateSprite(CTexture* t) override {
        // The sprite takes its texture's path as its name, so DrawsOf finds its draws by picture
        // path. A null texture gives an empty name.
        return reinterpret_cast<CSprite2D*>(Make("sprite", NameOf(t)));
    }
    void ReleaseSprite(CSprite2D* s) override { Free(reinterpret_cast<FakeObject*>(s), "sprite"); }
    void DrawSprite(CSprite2D* s, const RectF& dst, const RectF& src, uint32_t color) override {
        draws.push_back({"sprite", NameOf(s), dst, src, color, 0});
    }
    void DrawSpriteRotated(CSprite2D* s, const RectF& dst, const RectF& src, uint32_t color, int angle) override {
        draws.push_back({"rotated", NameOf(s), dst, src, color, angle});
    }
    CFont* CreateFont(const char* face, int size, bool italic, bool bold) override {
        // Only the last font's arguments are kept. For example, face "X", size 16, not italic,
        // bold gives "X 16 bold".
        fontArgs = std::string(face) + " " + std::to_string(size) + (italic ? " italic" : "") + (bold ? " bold" : "");
        return reinterpret_cast<CFont*>(Make("font", face));
    }
    void ReleaseFont(CFont* f) override { Free(reinterpret_cast<FakeObject*>(f), "font"); }
    void DrawText(CFont*, int x, int y, uint32_t color, const char* text) override {
        draws.push_back({"text", text, {float(x), float(y), 0, 0}, {}, color, 0});
    }

    bool CheckPad(int kind, int button) override {
        // A push asks pushed and a hold asks held; any other kind answers false.
        return kind == shooter::kPadPush ? pushed.count(button) > 0 : kind == shooter::kPadHold && held.count(button) > 0;
    }

    // Handles are indices into soundNames in load order: the first load is 0, the next 1. A failed
    // load returns -1 and adds no name, and handles are never reused after release.
    int LoadSound(const char* path) override {
        if (missing.count(path)) return -1;
        soundNames.push_back(path);
        liveSounds.insert(static_cast<int>(soundNames.size()) - 1);
        return static_cast<int>(soundNames.size()) - 1;
    }
    void SetSoundVolume(int h, int v) override { sounds.push_back("volume " + SoundName(h) + " " + std::to_string(v)); }
    // Handle -1 is still recorded as played but never marked as playing.
    void PlaySound(int h) override {
        sounds.push_back("play " + SoundName(h));
        if (h >= 0) playing.insert(h);
    }
    // The fake never ends a sound by itself; it stays playing until StopSound or SetPlaying(h,
    // false).
    bool IsSoundPlaying(int h) override { return playing.count(h) > 0; }
    void StopSound(int h) override {
        sounds.push_back("stop " + SoundName(h));
        playing.erase(h);
    }
    void ReleaseSound(int h) override {
        sounds.push_back("release " + SoundName(h));
        liveSounds.erase(h);
    }

    // Every successful load returns handle 7. Music records therefore show the number 7, and
    // musicName keeps only the last path.
    int LoadMusic(const char* path) override {
        if (missing.count(path)) return -1;
        music.push_back(std::string("load ") + path);
        musicName = path;
        ++liveMusic;
        return 7;
    }
    void SetMusicVolume(int h, int v) override { music.push_back("volume " + std::to_string(h) + " " + std::to_string(v)); }
    void PlayMusic(int h, int repeats) override {
        music.push_back("play " + std::to_string(h) + " " + std::to_string(repeats));
    }
    void StopMusic(int h) override { music.push_back("stop " + std::to_string(h)); }
    // Each release lowers the count, even without a matching load, so a final 0 only shows that
    // loads and releases balance in number.
    void ReleaseMusic(int h) override {
        music.push_back("release " + std::to_string(h));
        --liveMusic;
    }

    uint32_t ProcessMilliseconds() override { return clock; }
    void Trace(const char* text) override { traces.push_back(text); }

    // Queries.
    int Live(const std::string& kind) const {
        int n = 0;
        for (const FakeObject& o : objects)
            if (o.alive && o.kind == kind) ++n;
        return n;
    }
    int LiveSounds() const { return static_cast<int>(liveSounds.size()); }
    int liveMusic = 0;
    // Released textures still count. Loading a path twice and releasing it once gives 2.
    int Loads(const std::string& path) const {
        int n = 0;
        for (const FakeObject& o : objects)
            if (o.kind == "texture" && o.name == path) ++n;
        return n;
    }
    // Matches name exactly. For text draws that is the text, and the empty name selects clear and
    // show records plus draws through a null handle.
    std::vector<DrawCall> DrawsOf(const std::string& name) const {
        std::vector<DrawCall> out;
        for (const DrawCall& d : draws)
            if (d.name == name) out.push_back(d);
        return out;
    }
    // Objects, sound handles, the playing set, exitRequests and doubleFrees are kept, so leak
    // checks cover the whole test.
    void ClearRecords() {
        draws.clear();
        sounds.clear();
        traces.clear();
        music.clear();
    }
    void SetPlaying(int h, bool on) {
        if (on) playing.insert(h);
        else playing.erase(h);
    }
    std::string fontArgs;
    std::vector<std::string> soundNames;

    // A handle outside soundNames is written as its number. For example, -1 gives "-1".
    std::string SoundName(int h) const {
        return h >= 0 && h < static_cast<int>(soundNames.size()) ? soundNames[h] : std::to_string(h);
    }

private:
    // std::deque keeps element addresses stable on push_back, so earlier handles stay valid as
    // more objects are made.
    FakeObject* Make(const std::string& kind, const std::string& name) {
        objects.push_back({kind, name, true});
        return &objects.back();
    }
    // A null handle is ignored. A record that is already dead, or of another kind, is logged as
    // the expected kind plus its name and left unchanged.
    void Free(FakeObject* o, const std::string& kind) {
        if (!o) return;
        if (!o->alive || o->kind != kind) {
            doubleFrees.push_back(kind + " " + o->name);
            return;
        }
        o->alive = false;
    }
    std::string NameOf(const void* p) const {
        return p ? static_cast<const FakeObject*>(p)->name : std::string();
    }

    std::deque<FakeObject> objects;
    std::set<int> liveSounds;
    std::set<int> playing;
    std::string musicName;

public:
    std::vector<std::string> doubleFrees;
};

}  // namespace shooter_test
