// The stabilizer inside Media Foundation's own pipeline pieces, under Wine:
//
//   mfpipeline reader CLIP WINDOW FRAMES FED.bgr OUT.bgr [native]
//       Source Reader (and video processor) decoding CLIP, the stabilizer
//       fed by this program; writes the frames fed and the frames out.
//       `native` (`native-i420`): the decoder's NV12 (I420) straight into
//       the stabilizer, the other where it gives only that.
//   mfpipeline session CLIP WINDOW EXPECTED.bgr [nv12|i420]
//       Media Session: source -> stabilizer -> sample grabber; compares the
//       frames delivered with EXPECTED.bgr (the grabber taking NV12 or I420
//       where named).
//
// Paths are Unix paths (Wine's Z: drive); frames are raw BGR24, top-down,
// or the packed planes of NV12 and I420.
// Exit status 0 when every check held.
#include "mediasessionrun.h"
#include "pipelinesupport.h"
#include "sourcereaderrun.h"

#include <objbase.h>

#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    using namespace pipeline;
    NativeFormat native = NativeFormat::kNone;
    if (argc == 8 && std::strcmp(argv[7], "native") == 0) native = NativeFormat::kNv12First;
    if (argc == 8 && std::strcmp(argv[7], "native-i420") == 0) native = NativeFormat::kI420First;
    const bool reader = (argc == 7 || native != NativeFormat::kNone) && std::strcmp(argv[1], "reader") == 0;
    GUID sinkSubtype = MFVideoFormat_RGB24;
    const bool session = (argc == 5 || (argc == 6 && SubtypeNamed(argv[5], sinkSubtype))) &&
                         std::strcmp(argv[1], "session") == 0;
    if (!reader && !session) {
        std::fprintf(stderr, "usage: mfpipeline reader CLIP WINDOW FRAMES FED OUT [native|native-i420]"
                             " | session CLIP WINDOW EXPECTED [nv12|i420]\n");
        return 2;
    }
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) || FAILED(MFStartup(MF_VERSION))) {
        std::fprintf(stderr, "mfpipeline: COM or Media Foundation did not start\n");
        return 1;
    }
    const int window = std::atoi(argv[3]);
    const bool ok = reader ? RunSourceReader(WindowsPath(argv[2]), window, std::atoi(argv[4]), WindowsPath(argv[5]),
                                             WindowsPath(argv[6]), native)
                           : RunMediaSession(WindowsPath(argv[2]), window, WindowsPath(argv[4]), sinkSubtype);
    MFShutdown();
    CoUninitialize();
    return ok ? 0 : 1;
}
