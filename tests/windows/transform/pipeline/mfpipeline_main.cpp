// The stabilizer inside Media Foundation's own pipeline pieces, under Wine:
//
//   mfpipeline reader CLIP WINDOW FRAMES FED.bgr OUT.bgr
//       Source Reader (and video processor) decoding CLIP, the stabilizer
//       fed by this program; writes the frames fed and the frames out.
//   mfpipeline session CLIP WINDOW EXPECTED.bgr
//       Media Session: source -> stabilizer -> sample grabber; compares the
//       frames delivered with EXPECTED.bgr.
//
// Paths are Unix paths (Wine's Z: drive); frames are raw BGR24, top-down.
// Exit status 0 when every check held.
#include "mediasessionrun.h"
#include "pipelinesupport.h"
#include "sourcereaderrun.h"

#include <objbase.h>

#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    using namespace pipeline;
    const bool reader = argc == 7 && std::strcmp(argv[1], "reader") == 0;
    const bool session = argc == 5 && std::strcmp(argv[1], "session") == 0;
    if (!reader && !session) {
        std::fprintf(stderr, "usage: mfpipeline reader CLIP WINDOW FRAMES FED OUT | session CLIP WINDOW EXPECTED\n");
        return 2;
    }
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) || FAILED(MFStartup(MF_VERSION))) {
        std::fprintf(stderr, "mfpipeline: COM or Media Foundation did not start\n");
        return 1;
    }
    const int window = std::atoi(argv[3]);
    const bool ok = reader ? RunSourceReader(WindowsPath(argv[2]), window, std::atoi(argv[4]), WindowsPath(argv[5]),
                                             WindowsPath(argv[6]))
                           : RunMediaSession(WindowsPath(argv[2]), window, WindowsPath(argv[4]));
    MFShutdown();
    CoUninitialize();
    return ok ? 0 : 1;
}
