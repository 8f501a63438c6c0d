// The table of stand-in COM classes.
//
// To add a class: include the header that declares its CLSID and factory
// function, and insert one line above the end marker, e.g.
//   {"DirectInput8", CLSID_DirectInput8, "dinput8.dll", &CreateDirectInput8Object},
// One plain table on purpose: registration objects in other files would be
// dropped by the linker from the static library.
#include <iterator>

#include "kernel/com_classes.h"
#include "platform/ddraw.h"
#include "platform/dinput.h"
#include "platform/dmusic.h"
#include "platform/dshow.h"
#include "platform/dsound.h"

namespace platform::d3d9 {
HRESULT CreateDirectDraw7Object(REFIID iid, void** out);
}
namespace platform::audio {
HRESULT CreateDirectSoundObject(REFIID iid, void** out);
HRESULT CreateDirectMusicObject(REFIID iid, void** out);
HRESULT CreateDirectMusicLoaderObject(REFIID iid, void** out);
HRESULT CreateDirectMusicPerformanceObject(REFIID iid, void** out);
}
namespace platform::media {
HRESULT CreateFilterGraphObject(REFIID iid, void** out);
HRESULT CreateNullRendererObject(REFIID iid, void** out);
}
namespace platform::input {
HRESULT CreateDirectInputObject(REFIID iid, void** out);
HRESULT CreateDirectInput8Object(REFIID iid, void** out);
}

namespace platform::kernel {
namespace {

const ComClass kClasses[] = {
    {"DirectDraw7", CLSID_DirectDraw7, "ddraw.dll", &platform::d3d9::CreateDirectDraw7Object},
    {"DirectInput", CLSID_DirectInput, "dinput.dll", &platform::input::CreateDirectInputObject},
    {"DirectInput8", CLSID_DirectInput8, "dinput8.dll", &platform::input::CreateDirectInput8Object},
    {"DirectSound", CLSID_DirectSound, "dsound.dll", &platform::audio::CreateDirectSoundObject},
    {"DirectSound8", CLSID_DirectSound8, "dsound.dll", &platform::audio::CreateDirectSoundObject},
    {"DirectMusic", CLSID_DirectMusic, "dmusic.dll", &platform::audio::CreateDirectMusicObject},
    {"DirectMusicLoader", CLSID_DirectMusicLoader, "dmusic.dll",
     &platform::audio::CreateDirectMusicLoaderObject},
    {"DirectMusicPerformance", CLSID_DirectMusicPerformance, "dmusic.dll",
     &platform::audio::CreateDirectMusicPerformanceObject},
    {"FilterGraph", CLSID_FilterGraph, "quartz.dll", &platform::media::CreateFilterGraphObject},
    {"NullRenderer", CLSID_NullRenderer, "quartz.dll", &platform::media::CreateNullRendererObject},
    // End marker; keeps the array non-empty while no class exists yet.
    {nullptr, {}, nullptr, nullptr},
};

}  // namespace

std::span<const ComClass> ComClasses() {
  return std::span<const ComClass>(kClasses, std::size(kClasses) - 1);
}

}  // namespace platform::kernel
