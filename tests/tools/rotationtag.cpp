// Test helper: copies a media file, giving its first video stream a display
// matrix (rotation metadata), which the ffmpeg program of Debian 12 cannot set.
//     qmvstab_rotationtag IN OUT DEGREES
extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

struct InputDeleter {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct OutputDeleter {
    void operator()(AVFormatContext* c) const {
        if (c->pb) avio_closep(&c->pb);
        avformat_free_context(c);
    }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

bool AddStreams(const AVFormatContext* in, AVFormatContext* out, double degrees) {
    bool rotated = false;
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        AVStream* stream = avformat_new_stream(out, nullptr);
        if (!stream || avcodec_parameters_copy(stream->codecpar, in->streams[i]->codecpar) < 0) return false;
        stream->codecpar->codec_tag = 0;
        stream->time_base = in->streams[i]->time_base;
        if (rotated || stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
        auto* matrix = reinterpret_cast<int32_t*>(
            av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
        if (!matrix) return false;
        av_display_rotation_set(matrix, degrees);
        rotated = true;
    }
    return rotated;
}

bool CopyPackets(AVFormatContext* in, AVFormatContext* out) {
    std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
    while (packet && av_read_frame(in, packet.get()) >= 0) {
        av_packet_rescale_ts(packet.get(), in->streams[packet->stream_index]->time_base,
                             out->streams[packet->stream_index]->time_base);
        packet->pos = -1;
        if (av_interleaved_write_frame(out, packet.get()) < 0) return false;
    }
    return packet != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s IN OUT DEGREES\n", argv[0]);
        return 2;
    }
    AVFormatContext* rawIn = nullptr;
    if (avformat_open_input(&rawIn, argv[1], nullptr, nullptr) < 0) return 1;
    std::unique_ptr<AVFormatContext, InputDeleter> in(rawIn);
    AVFormatContext* rawOut = nullptr;
    if (avformat_find_stream_info(in.get(), nullptr) < 0 ||
        avformat_alloc_output_context2(&rawOut, nullptr, nullptr, argv[2]) < 0)
        return 1;
    std::unique_ptr<AVFormatContext, OutputDeleter> out(rawOut);
    if (!AddStreams(in.get(), out.get(), std::atof(argv[3])) || avio_open(&out->pb, argv[2], AVIO_FLAG_WRITE) < 0 ||
        avformat_write_header(out.get(), nullptr) < 0 || !CopyPackets(in.get(), out.get()) ||
        av_write_trailer(out.get()) < 0)
        return 1;
    return 0;
}
