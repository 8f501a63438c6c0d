// FluidSynth players. Events are applied at their exact output frame: a
// mixing pass renders up to each event, applies it and goes on.
#include "audio/midi_synth.h"

#include <fluidsynth.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio/mixer.h"

namespace platform::audio {
namespace {

// What the players' Advance has done, in frames' worth of rendering, and the
// most notes one call started, controller resets it applied and sounding
// voices its channel-wide events worked on (tests).
std::atomic<std::uint64_t> g_work{0};
std::atomic<std::uint64_t> g_mostNoteOns{0};
std::atomic<std::uint64_t> g_mostControllerResets{0};
std::atomic<std::uint64_t> g_mostVoiceUpdates{0};

void RecordMost(std::atomic<std::uint64_t>& most, std::uint64_t n) {
  std::uint64_t seen = most.load(std::memory_order_relaxed);
  while (n > seen && !most.compare_exchange_weak(seen, n, std::memory_order_relaxed)) {
  }
}

const char* const kSoundFonts[] = {"/usr/share/sounds/sf2/FluidR3_GM.sf2",
                                   "/usr/share/sounds/sf2/default-GM.sf2"};

void Quiet(int, const char*, void*) {}

fluid_settings_t* NewSettings() {
  fluid_settings_t* s = new_fluid_settings();
  if (!s) return nullptr;
  fluid_settings_setnum(s, "synth.sample-rate", kOutputRate);
  fluid_settings_setint(s, "synth.threadsafe-api", 0);  // the mixer lock guards it
  fluid_settings_setint(s, "synth.cpu-cores", 1);
  fluid_settings_setnum(s, "synth.gain", 0.6);
  return s;
}

enum LoadState { kNotStarted, kLoading, kLoaded, kFailed };

// The SoundFont's load. A synthesiser of the loader's own loads it; the
// players borrow it. `sfont` is written before `state` becomes kLoaded and
// read after it is seen so.
struct SoundFontHolder {
  std::mutex mutex;
  std::condition_variable ended;
  // Not a member std::thread: a process forked from this one has none to
  // join, and must not be ended for it at its exit.
  std::thread* loader = nullptr;
  pid_t loaderProcess = 0;
  std::atomic<int> state{kNotStarted};
  fluid_sfont_t* sfont = nullptr;
  fluid_settings_t* settings = nullptr;
  fluid_synth_t* owner = nullptr;
  bool quieted = false;
  // Tests: another file to load, and a finished load kept unseen.
  std::string path;
  bool held = false;
  // Synthesisers of loads before a test's restart, whose SoundFonts older
  // players may still use.
  std::vector<std::pair<fluid_settings_t*, fluid_synth_t*>> retired;

  void JoinLoader();

  // At exit a load still running is waited for, then the synthesisers go.
  // A forked process leaves everything as it is and where it is (the
  // holder is never destroyed, so what it holds stays reachable): the
  // loader ran in its parent.
  void End() {
    if (loader && loaderProcess != getpid()) return;
    {
      std::lock_guard guard(mutex);
      held = false;
    }
    ended.notify_all();
    JoinLoader();
    retired.emplace_back(settings, owner);
    for (auto& [s, synth] : retired) {
      if (synth) delete_fluid_synth(synth);
      if (s) delete_fluid_settings(s);
    }
    retired.clear();
    settings = nullptr, owner = nullptr, sfont = nullptr;
  }
};
void SoundFontHolder::JoinLoader() {
  if (!loader) return;
  loader->join();
  delete loader;
  loader = nullptr;
}

struct SoundFontHolderEnd {
  SoundFontHolder* holder;
  ~SoundFontHolderEnd() { holder->End(); }
};

SoundFontHolder& Holder() {
  static SoundFontHolder* const holder = new SoundFontHolder;
  static SoundFontHolderEnd end{holder};
  return *holder;
}

// The loader's thread: the load itself, then its result published.
void LoadSoundFont(SoundFontHolder* h, std::string path) {
  fluid_settings_t* settings = NewSettings();
  fluid_synth_t* owner = settings ? new_fluid_synth(settings) : nullptr;
  fluid_sfont_t* sfont = nullptr;
  // Only SoundFont files: the library's other loaders talk on stderr about
  // files they cannot read.
  if (owner && fluid_is_soundfont(path.c_str())) {
    int id = fluid_synth_sfload(owner, path.c_str(), 1);
    if (id != FLUID_FAILED) sfont = fluid_synth_get_sfont_by_id(owner, id);
  }
  std::unique_lock lock(h->mutex);
  h->ended.wait(lock, [h] { return !h->held; });
  h->settings = settings;
  h->owner = owner;
  h->sfont = sfont;
  if (!sfont)
    std::fprintf(stderr, "platform: cannot load the General MIDI SoundFont %s; MIDI music stays silent\n",
                 path.c_str());
  h->state.store(sfont ? kLoaded : kFailed, std::memory_order_release);
  lock.unlock();
  h->ended.notify_all();
}

// The file a load reads: a test's own, or the system's.
const char* LoadPath(const SoundFontHolder& h) { return h.path.empty() ? SoundFontPath() : h.path.c_str(); }

// Starts the load unless it has started. Holder lock held. The library's
// first new_fluid_synth fills its shared tables and a second one running
// meanwhile does not wait for them: a synthesiser must have been made by
// the calling thread (or before it) so that the loader's comes second.
void StartLoadLocked(SoundFontHolder& h) {
  if (h.state.load(std::memory_order_relaxed) != kNotStarted) return;
  h.state.store(kLoading, std::memory_order_relaxed);
  h.loader = new std::thread(&LoadSoundFont, &h, std::string(LoadPath(h)));
  h.loaderProcess = getpid();
}

// FluidSynth's messages are not ours to print: quieted once, before any
// other thread uses the library. Holder lock held.
void QuietLocked(SoundFontHolder& h) {
  if (h.quieted) return;
  h.quieted = true;
  for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
    fluid_set_log_function(level, &Quiet, nullptr);
}

class Player final : public MidiPlayer, public MixSource {
 public:
  Player(fluid_settings_t* settings, fluid_synth_t* synth) : settings_(settings), synth_(synth) {}
  ~Player() override {
    RemoveSource(this);
    if (sfont_) fluid_synth_remove_sfont(synth_, sfont_);
    delete_fluid_synth(synth_);
    delete_fluid_settings(settings_);
  }

  void SetSong(MidiSong song) override {
    std::lock_guard guard(MixerLock());
    StopLocked();
    song_ = std::move(song);
    lengthFrames_ = FrameOf(song_.lengthUs);
  }
  std::uint64_t LengthUs() const override {
    std::lock_guard guard(MixerLock());
    return song_.lengthUs;
  }

  void Play(std::uint64_t fromUs, int repeats) override {
    EnsureOutput();
    CatchUp();
    std::lock_guard guard(MixerLock());
    StopLocked();
    Seek(std::min(FrameOf(fromUs), lengthFrames_));
    repeats_ = repeats;
    playing_ = true;
    AddSource(this);
  }

  void Stop() override {
    CatchUp();
    std::lock_guard guard(MixerLock());
    StopLocked();
  }

  bool Playing() const override {
    CatchUp();
    std::lock_guard guard(MixerLock());
    return playing_;
  }

  std::uint64_t PositionUs() const override {
    CatchUp();
    std::lock_guard guard(MixerLock());
    return frame_ * 1000000u / kOutputRate;
  }

  void SetVolume(std::int32_t hundredths) override {
    CatchUp();
    std::lock_guard guard(MixerLock());
    gain_ = GainOfHundredthsDb(hundredths);
  }

  bool MixInto(std::int32_t* acc, int frames) override {
    if (!playing_) return false;
    if (!SoundFontSettled()) return true;
    if (!sfont_) return Advance(nullptr, frames);
    if (lagging_) CatchUpSynth();
    return Advance(acc, frames);
  }

  // Nothing listens: the song moves on, the synthesiser stays where it is
  // until it is heard again.
  bool SkipInto(std::int32_t*, int frames) override {
    if (!playing_) return false;
    if (!SoundFontSettled()) return true;
    if (!sfont_) return Advance(nullptr, frames);
    if (!lagging_) {
      lagging_ = true;
      lagReset_ = false;
      lagFrame_ = frame_;
      lagNext_ = next_;
    }
    return Advance(nullptr, frames);
  }

 private:
  // False while the SoundFont is loading: the song holds where it stands.
  // Once it is in, the synthesiser takes it and starts over at the song's
  // frame; should the load have failed, sfont_ stays null and the song runs
  // on unheard. Mixer lock held.
  bool SoundFontSettled() {
    if (settled_) return true;
    SoundFontHolder& h = Holder();
    int state = h.state.load(std::memory_order_acquire);
    if (state == kLoading) return false;
    settled_ = true;
    if (state == kLoaded) {
      sfont_ = h.sfont;
      fluid_synth_add_sfont(synth_, sfont_);
      Seek(frame_);
    }
    return true;
  }

  static std::uint64_t FrameOf(std::uint64_t us) {
    return static_cast<std::uint64_t>(static_cast<unsigned __int128>(us) * kOutputRate / 1000000u);
  }

  // Moves the song on by `frames`, rendering into `acc`, or only counting
  // what would have been rendered when `acc` is null.
  //
  // What one call does is bounded by the frames it covers, whatever the
  // song: events and starts over (a synthesiser reset each) are charged to
  // a budget of the block. Past it, events due wait for the next block
  // (late by a block, never lost: a note-off among them still ends its note)
  // and a song shorter than the rest of the block goes round in one step,
  // the synthesiser playing on as it stands. Songs as written never come near
  // it; a song of a few microseconds repeated for ever, or thousands of
  // notes at one moment, would otherwise cost more than real time under the
  // mixer lock.
  bool Advance(std::int32_t* acc, int frames) {
    // Less a start over kept back for a song that goes round once the rest
    // is spent.
    std::uint64_t budget = kBudgetPerFrame * static_cast<std::uint64_t>(frames) + kBudgetPerBlock - kResetCost;
    bool resetKept = true;
    // Notes started and controller resets applied by this call, for the
    // tests' record of the most.
    struct Tally {
      std::uint64_t noteOns = 0, controllerResets = 0, voiceUpdates = 0;
      ~Tally() {
        RecordMost(g_mostNoteOns, noteOns);
        RecordMost(g_mostControllerResets, controllerResets);
        RecordMost(g_mostVoiceUpdates, voiceUpdates);
      }
    } tally;
    int done = 0;
    while (done < frames) {
      // Events due now.
      if (!acc) {
        next_ = FirstEventAfter(frame_);
      } else {
        while (next_ < song_.events.size() && FrameOf(song_.events[next_].timeUs) <= frame_) {
          const MidiEvent& e = song_.events[next_];
          const std::uint64_t voices = ChannelWide(e) ? VoicesOn(e.status & 0x0F) : 0;
          const std::uint64_t cost = CostOf(e, voices);
          if (budget < cost) break;  // the rest wait for the next block
          budget -= cost;
          Apply(e);
          ++next_;
          if ((e.status & 0xF0) == 0x90 && e.data2 != 0) ++tally.noteOns;
          if ((e.status & 0xF0) == 0xB0 && e.data1 == 121) ++tally.controllerResets;
          tally.voiceUpdates += voices;
          g_work.fetch_add(cost, std::memory_order_relaxed);
        }
      }
      if (frame_ >= lengthFrames_) {
        if (repeats_ == 0 || lengthFrames_ == 0) {
          // The mixer drops this source when it returns false.
          playing_ = false;
          if (acc) fluid_synth_all_sounds_off(synth_, -1);
          return false;
        }
        if (repeats_ > 0) --repeats_;
        if (!acc) {
          // The synthesiser starts over from here when it catches up.
          lagReset_ = true;
          lagResetAt_ = rendered_;
          lagFrame_ = frame_ = 0;
          lagNext_ = next_ = 0;
          continue;
        }
        if (budget >= kResetCost) {
          budget -= kResetCost;
          g_work.fetch_add(kResetCost, std::memory_order_relaxed);
          Seek(0);
          continue;
        }
        // The budget is spent (a crowd of events, or a song shorter than
        // the block). The first time, the synthesiser starts over as on any
        // pass, from the start over kept back: nothing of the pass before
        // carries over (events of it still waiting, a note-off or the wheel
        // taken back, are passed by with what they would have undone), and
        // the events at the song's start are due, late as the budget
        // allows. Past that the whole passes that fit in the rest of the
        // block go by at once, the synthesiser playing on as it stands but
        // for the sounds events still waiting would have ended.
        const bool waiting = next_ < song_.events.size() && FrameOf(song_.events[next_].timeUs) <= frame_;
        frame_ = 0;
        next_ = 0;
        if (resetKept) {
          resetKept = false;
          g_work.fetch_add(kResetCost, std::memory_order_relaxed);
          Seek(0);
          continue;
        }
        if (waiting) fluid_synth_all_sounds_off(synth_, -1);
        if (!SkipRepeats(frames - done)) {
          playing_ = false;
          fluid_synth_all_sounds_off(synth_, -1);
          return false;
        }
        next_ = FirstEventAfter(frame_);
        continue;
      }
      std::uint64_t until = lengthFrames_;
      // Events left waiting (due already) hold nothing up.
      if (next_ < song_.events.size() && FrameOf(song_.events[next_].timeUs) > frame_)
        until = std::min(until, FrameOf(song_.events[next_].timeUs));
      int n = static_cast<int>(std::min<std::uint64_t>(until - frame_,
                                                       static_cast<std::uint64_t>(frames - done)));
      if (acc) {
        Render(acc + 2 * done, n);
        g_work.fetch_add(static_cast<std::uint64_t>(n), std::memory_order_relaxed);
      }
      rendered_ += static_cast<std::uint64_t>(n);
      done += n;
      frame_ += static_cast<std::uint64_t>(n);
    }
    return true;
  }

  // At the song's start with `left` frames of the block to go: the whole
  // passes that fit in them, but for the last, go by at once (the count of
  // repeats included), so a song of a frame costs no step per pass. False
  // when the repeats run out before the block ends; the song then stands at
  // its end.
  bool SkipRepeats(int left) {
    const std::uint64_t length = lengthFrames_;
    std::uint64_t passes = (static_cast<std::uint64_t>(left) - 1) / length;  // wraps inside the rest
    if (passes == 0) return true;
    if (repeats_ >= 0 && passes > static_cast<std::uint64_t>(repeats_)) {
      rendered_ += (static_cast<std::uint64_t>(repeats_) + 1) * length;
      repeats_ = 0;
      frame_ = length;
      next_ = song_.events.size();
      return false;
    }
    if (repeats_ > 0) repeats_ -= static_cast<int>(passes);
    rendered_ += passes * length;
    return true;
  }

  // The index of the first event after `frame` (events are in time order).
  std::size_t FirstEventAfter(std::uint64_t frame) const {
    auto at = std::partition_point(song_.events.begin() + static_cast<std::ptrdiff_t>(next_), song_.events.end(),
                                   [&](const MidiEvent& e) { return FrameOf(e.timeUs) <= frame; });
    return static_cast<std::size_t>(at - song_.events.begin());
  }

  // Brings the synthesiser left behind by SkipInto to the song's frame:
  // it renders (and throws away) what it would have rendered, with every
  // event at its frame, so what follows sounds as if it had played all
  // along. When the song started over meanwhile it starts over at that
  // point (the sounds of the pass before are not carried over).
  void CatchUpSynth() {
    lagging_ = false;
    std::uint64_t f = lagFrame_;
    std::size_t n = lagNext_;
    if (lagReset_) {
      AlignBlocks(lagResetAt_);
      n = ResetSynthAt(f);
    }
    for (;;) {
      while (n < next_ && FrameOf(song_.events[n].timeUs) <= f) Apply(song_.events[n++]);
      if (f >= frame_) break;
      std::uint64_t until = frame_;
      if (n < next_) until = std::min(until, FrameOf(song_.events[n].timeUs));
      RenderAway(until - f);
      f = until;
    }
  }

  // The synthesiser renders in blocks of 64 frames and events take effect at
  // block starts: it renders as many frames (thrown away) as bring its
  // count to `rendered` modulo 64, where it would stand had it played all
  // along.
  void AlignBlocks(std::uint64_t rendered) { RenderAway((rendered - synthRendered_) % 64); }

  void RenderAway(std::uint64_t frames) {
    float buf[2 * 512];
    voicesStale_ = true;
    while (frames > 0) {
      int n = static_cast<int>(std::min<std::uint64_t>(frames, 512));
      fluid_synth_write_float(synth_, n, buf, 0, 2, buf, 1, 2);
      synthRendered_ += static_cast<std::uint64_t>(n);
      frames -= static_cast<std::uint64_t>(n);
    }
  }

  void StopLocked() {
    if (playing_) RemoveSource(this);
    playing_ = false;
    fluid_synth_all_sounds_off(synth_, -1);
  }

  // Back to `frame`: the controllers and programs as the song has set them
  // by then, without sounding the notes before it.
  void Seek(std::uint64_t frame) {
    if (lagging_) {
      lagging_ = false;
      AlignBlocks(rendered_);
    }
    frame_ = frame;
    next_ = ResetSynthAt(frame);
  }

  // Resets the synthesiser and applies the song's events before `frame`
  // other than notes; returns the index of the first event not applied.
  std::size_t ResetSynthAt(std::uint64_t frame) {
    CutAllVoices();
    fluid_synth_system_reset(synth_);
    voicesStale_ = true;
    std::size_t next = 0;
    while (next < song_.events.size() && FrameOf(song_.events[next].timeUs) < frame) {
      const MidiEvent& e = song_.events[next];
      int kind = e.status & 0xF0;
      if (kind != 0x90 && kind != 0x80 && kind != 0xA0) Apply(e);
      ++next;
    }
    return next;
  }

  // Ends every voice at once. The synthesiser's reset, like its sounds-off,
  // lets a voice already released by its note-off ring on through its
  // release (an organ's for half a second and more), bent and held as the
  // channel left it: at a start over the pass before would sound on into
  // the next, the wheel it left up (its move back passed by) included. Its
  // release made the shortest first, it ends within a synthesiser block.
  void CutAllVoices() {
    voiceList_.resize(static_cast<std::size_t>(std::max(fluid_synth_get_polyphony(synth_), 0)) + 1);
    std::fill(voiceList_.begin(), voiceList_.end(), nullptr);
    fluid_synth_get_voicelist(synth_, voiceList_.data(), static_cast<int>(voiceList_.size()), -1);
    for (fluid_voice_t* v : voiceList_) {
      if (!v) break;
      fluid_voice_gen_set(v, GEN_VOLENVRELEASE, -12000.0f);
      fluid_voice_update_param(v, GEN_VOLENVRELEASE);
    }
    fluid_synth_all_sounds_off(synth_, -1);
  }

  // Controllers, the wheel and the channel's pressure work on every voice
  // sounding on their channel (a new volume, pan or bend is worked out for
  // each; modes, resets and notes-off go through them all).
  static bool ChannelWide(const MidiEvent& e) {
    const int kind = e.status & 0xF0;
    return kind == 0xB0 || kind == 0xD0 || kind == 0xE0;
  }

  // The voices sounding on channel `ch`, counted again after anything that
  // may have started or ended some (notes started, rendering, resets).
  std::uint64_t VoicesOn(int ch) {
    if (voicesStale_) {
      voicesStale_ = false;
      voiceList_.resize(static_cast<std::size_t>(std::max(fluid_synth_get_polyphony(synth_), 0)) + 1);
      std::fill(std::begin(channelVoices_), std::end(channelVoices_), 0);
      fluid_synth_get_voicelist(synth_, voiceList_.data(), static_cast<int>(voiceList_.size()), -1);
      for (fluid_voice_t* v : voiceList_) {
        if (!v) break;
        const int c = fluid_voice_get_channel(v);
        if (c >= 0 && c < 16) ++channelVoices_[c];
      }
    }
    return channelVoices_[ch];
  }

  // An event's share of a block's budget, `voices` sounding on its channel
  // when it is channel-wide. A note started costs the synthesiser far more
  // than other events: it finds voices for each of the sound's layers,
  // taking them from the notes sounding when all are in use. A channel-wide
  // event costs with the voices it works on; a controller reset, which sets
  // every controller of the channel again and works out each voice anew,
  // some eight times as much a voice, and a change of mode (omni, mono,
  // poly), which ends the channel's notes and sets up again every channel
  // its basic channel rules, as a note started and sixteen times a voice.
  static std::uint64_t CostOf(const MidiEvent& e, std::uint64_t voices) {
    switch (e.status & 0xF0) {
      case 0x90: return e.data2 != 0 ? kNoteOnCost : kEventCost;
      case 0xB0:
        if (e.data1 == 121) return kControllerResetCost + kResetPerVoice * voices;
        if (e.data1 >= 124) return kModeCost + kModePerVoice * voices;
        return kEventCost + voices / 2;
      case 0xD0:
      case 0xE0: return kEventCost + voices / 2;
      default: return kEventCost;
    }
  }

  void Apply(const MidiEvent& e) {
    int ch = e.status & 0x0F;
    // Only a note started adds voices (events that end some leave the
    // count high until the next, which costs more, never less).
    if ((e.status & 0xF0) == 0x90 && e.data2) voicesStale_ = true;
    switch (e.status & 0xF0) {
      case 0x80: fluid_synth_noteoff(synth_, ch, e.data1); break;
      case 0x90:
        if (e.data2) fluid_synth_noteon(synth_, ch, e.data1, e.data2);
        else fluid_synth_noteoff(synth_, ch, e.data1);
        break;
      case 0xA0: fluid_synth_key_pressure(synth_, ch, e.data1, e.data2); break;
      case 0xB0: fluid_synth_cc(synth_, ch, e.data1, e.data2); break;
      case 0xC0: fluid_synth_program_change(synth_, ch, e.data1); break;
      case 0xD0: fluid_synth_channel_pressure(synth_, ch, e.data1); break;
      case 0xE0: fluid_synth_pitch_bend(synth_, ch, e.data1 | (e.data2 << 7)); break;
      default: break;
    }
  }

  void Render(std::int32_t* acc, int frames) {
    // Floats, not the synthesiser's dithered 16-bit output: silence stays 0.
    float buf[2 * 512];
    voicesStale_ = true;
    synthRendered_ += static_cast<std::uint64_t>(frames);
    while (frames > 0) {
      int n = std::min(frames, 512);
      fluid_synth_write_float(synth_, n, buf, 0, 2, buf, 1, 2);
      for (int i = 0; i < 2 * n; ++i) {
        float f = std::clamp(buf[i], -1.0f, 1.0f);
        std::int32_t v = static_cast<std::int32_t>(std::lrint(f * 32767.0f));
        acc[i] += (v * gain_) >> 16;
      }
      acc += 2 * n;
      frames -= n;
    }
  }

  fluid_settings_t* settings_;
  fluid_synth_t* synth_;
  fluid_sfont_t* sfont_ = nullptr;
  bool settled_ = false;  // the SoundFont's load had ended when last looked at
  MidiSong song_;
  std::uint64_t lengthFrames_ = 0;
  std::uint64_t frame_ = 0;
  std::size_t next_ = 0;
  int repeats_ = 0;
  bool playing_ = false;
  std::int32_t gain_ = 65536;
  // Frames the song has moved on (rendered or skipped) and frames the
  // synthesiser has rendered, since it was made.
  std::uint64_t rendered_ = 0;
  std::uint64_t synthRendered_ = 0;
  // Left behind while nothing listened: the synthesiser stands at lagFrame_
  // with the events before lagNext_ applied, or (lagReset_) is to start
  // over there as the song did when rendered_ was lagResetAt_.
  bool lagging_ = false;
  bool lagReset_ = false;
  std::uint64_t lagFrame_ = 0;
  std::size_t lagNext_ = 0;
  std::uint64_t lagResetAt_ = 0;
  // The voices sounding on each channel when last counted (VoicesOn).
  bool voicesStale_ = true;
  std::uint64_t channelVoices_[16] = {};
  std::vector<fluid_voice_t*> voiceList_;

  // The budget of one call of Advance, in frames' worth of rendering.
  static constexpr std::uint64_t kBudgetPerFrame = 2;
  static constexpr std::uint64_t kBudgetPerBlock = 8192;
  static constexpr std::uint64_t kEventCost = 4;
  // A note started takes some 7 us on a synthesiser whose voices are all in
  // use (a block of 1024 frames of all of them, some 2 ms): a block starts at
  // most 160 notes.
  static constexpr std::uint64_t kNoteOnCost = 64;
  // A controller reset takes some 25 us with all voices in use, 16 on its
  // channel, and up to 300 us with all of them on it (a voice some 1.5 us);
  // other controllers, the wheel and the pressure some 0.15 us a voice.
  static constexpr std::uint64_t kControllerResetCost = 4;
  static constexpr std::uint64_t kResetPerVoice = 4;
  // A change of mode on a basic channel some 20 us with no voice sounding
  // (it sets up its 16 channels again), and some 3 us a voice on its
  // channel.
  static constexpr std::uint64_t kModeCost = 64;
  static constexpr std::uint64_t kModePerVoice = 8;
  static constexpr std::uint64_t kResetCost = 512;
};

}  // namespace

const char* SoundFontPath() {
  for (const char* p : kSoundFonts)
    if (access(p, R_OK) == 0) return p;
  return "";
}

std::unique_ptr<MidiPlayer> MidiPlayer::Create() {
  SoundFontHolder& h = Holder();
  std::lock_guard guard(h.mutex);
  if (!*LoadPath(h)) return nullptr;
  QuietLocked(h);
  fluid_settings_t* settings = NewSettings();
  if (!settings) return nullptr;
  fluid_synth_t* synth = new_fluid_synth(settings);
  if (!synth) {
    delete_fluid_settings(settings);
    return nullptr;
  }
  StartLoadLocked(h);
  return std::make_unique<Player>(settings, synth);
}

bool WaitForSoundFont() {
  SoundFontHolder& h = Holder();
  std::unique_lock lock(h.mutex);
  if (!*LoadPath(h)) return false;
  if (h.state.load(std::memory_order_relaxed) == kNotStarted) {
    // The library's tables are filled here, before the loader runs.
    QuietLocked(h);
    fluid_settings_t* settings = NewSettings();
    if (settings) {
      if (fluid_synth_t* synth = new_fluid_synth(settings)) delete_fluid_synth(synth);
      delete_fluid_settings(settings);
    }
    StartLoadLocked(h);
  }
  h.ended.wait(lock, [&h] { return h.state.load(std::memory_order_relaxed) != kLoading; });
  return h.state.load(std::memory_order_relaxed) == kLoaded;
}

void RestartSoundFontForTest(const char* path, bool held) {
  ReleaseSoundFontForTest();
  SoundFontHolder& h = Holder();
  h.JoinLoader();
  std::lock_guard guard(h.mutex);
  if (h.owner || h.settings) h.retired.emplace_back(h.settings, h.owner);
  h.settings = nullptr;
  h.owner = nullptr;
  h.sfont = nullptr;
  h.path = path ? path : "";
  h.held = held;
  h.state.store(kNotStarted, std::memory_order_relaxed);
}

void ReleaseSoundFontForTest() {
  SoundFontHolder& h = Holder();
  {
    std::lock_guard guard(h.mutex);
    h.held = false;
  }
  h.ended.notify_all();
}

std::uint64_t MidiWorkForTest() { return g_work.load(std::memory_order_relaxed); }

std::uint64_t MostMidiNoteOnsForTest(bool reset) {
  return reset ? g_mostNoteOns.exchange(0, std::memory_order_relaxed) : g_mostNoteOns.load(std::memory_order_relaxed);
}

std::uint64_t MostMidiControllerResetsForTest(bool reset) {
  return reset ? g_mostControllerResets.exchange(0, std::memory_order_relaxed)
               : g_mostControllerResets.load(std::memory_order_relaxed);
}

std::uint64_t MostMidiVoiceUpdatesForTest(bool reset) {
  return reset ? g_mostVoiceUpdates.exchange(0, std::memory_order_relaxed)
               : g_mostVoiceUpdates.load(std::memory_order_relaxed);
}

}  // namespace platform::audio

#if defined(__SANITIZE_THREAD__)
// FluidSynth reads a SoundFont's samples on OpenMP's workers, whose runtime
// ThreadSanitizer cannot see hand memory over between them: every load
// would report races inside libgomp alone.
extern "C" const char* __tsan_default_suppressions() { return "race:libgomp.so.1\n"; }
#endif
