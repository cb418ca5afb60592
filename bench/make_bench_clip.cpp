// Writes the benchmark clip as raw BGR24 frames to standard output, for
//   make_bench_clip 1920x1080 64 | qmvstab --raw 1920x1080 > /dev/null
#include "benchscene.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv) {
    bench::SceneOptions options;
    if (argc < 2 || std::sscanf(argv[1], "%dx%d", &options.width, &options.height) != 2 || options.width <= 0 ||
        options.height <= 0) {
        std::fprintf(stderr, "usage: make_bench_clip WxH [FRAMES] > clip.bgr\n");
        return 2;
    }
    if (argc > 2) options.frames = std::atoi(argv[2]);
    const bench::Scene scene(options);
    std::vector<uint8_t> frame(static_cast<size_t>(bench::StrideOf(options.width)) * options.height);
    for (int t = 0; t < options.frames; ++t) {
        scene.Film(t, frame.data());
        if (std::fwrite(frame.data(), 1, frame.size(), stdout) != frame.size()) return 1;
    }
    return 0;
}
