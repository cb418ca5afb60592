// Test helper: copies a media file, giving its first video stream a display
// matrix (rotation metadata), which the ffmpeg program of Debian 12 cannot set,
// and with "hdr" HDR mastering-display and content-light-level metadata.
//     qmvstab_rotationtag IN OUT DEGREES [hdr]
extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
#include <libavutil/mastering_display_metadata.h>
}

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Copies the packets of IN to OUT without decoding them and attaches the metadata to the first
// video stream on the way. The order in main matters: AddStreams sets up the streams and their
// side data before the header is written, then come the packets and finally the trailer. The
// deleters let unique_ptr release the FFmpeg objects on every early return.
struct InputDeleter {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct OutputDeleter {
    void operator()(AVFormatContext* c) const {
        // Freeing the context does not close its file, and pb is still null if the file was never
        // opened.
        if (c->pb) avio_closep(&c->pb);
        avformat_free_context(c);
    }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

bool AddHdr(AVStream* stream) {
    auto* display = reinterpret_cast<AVMasteringDisplayMetadata*>(
        av_stream_new_side_data(stream, AV_PKT_DATA_MASTERING_DISPLAY_METADATA, sizeof(AVMasteringDisplayMetadata)));
    auto* light = reinterpret_cast<AVContentLightMetadata*>(
        av_stream_new_side_data(stream, AV_PKT_DATA_CONTENT_LIGHT_LEVEL, sizeof(AVContentLightMetadata)));
    // Both blocks belong to the stream, so nothing needs freeing on failure.
    if (!display || !light) return false;
    *display = AVMasteringDisplayMetadata{};
    const int primaries[3][2] = {{34000, 16000}, {13250, 34500}, {7500, 3000}};  // BT.2020, in 1/50000
    // The fractions are chromaticity coordinates: 34000 / 50000 is 0.68.
    for (int c = 0; c < 3; ++c)
        for (int xy = 0; xy < 2; ++xy) display->display_primaries[c][xy] = av_make_q(primaries[c][xy], 50000);
    display->white_point[0] = av_make_q(15635, 50000);
    display->white_point[1] = av_make_q(16450, 50000);
    display->min_luminance = av_make_q(50, 10000);
    display->max_luminance = av_make_q(1000, 1);
    // Readers use the two groups of fields only if these flags are set.
    display->has_primaries = display->has_luminance = 1;
    light->MaxCLL = 1000;
    light->MaxFALL = 400;
    return true;
}

// Output streams get the same indexes as the input's, which CopyPackets relies on. The result is
// false if there is no video stream to tag.
bool AddStreams(const AVFormatContext* in, AVFormatContext* out, double degrees, bool hdr) {
    bool rotated = false;
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        AVStream* stream = avformat_new_stream(out, nullptr);
        if (!stream || avcodec_parameters_copy(stream->codecpar, in->streams[i]->codecpar) < 0) return false;
        // A tag from the input's container may not suit the output's; zero lets the muxer choose.
        stream->codecpar->codec_tag = 0;
        stream->time_base = in->streams[i]->time_base;
        if (rotated || stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
        auto* matrix = reinterpret_cast<int32_t*>(
            av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
        if (!matrix) return false;
        av_display_rotation_set(matrix, degrees);
        if (hdr && !AddHdr(stream)) return false;
        rotated = true;
    }
    return rotated;
}

bool CopyPackets(AVFormatContext* in, AVFormatContext* out) {
    std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
    while (packet && av_read_frame(in, packet.get()) >= 0) {
        // Writing the header may have changed the output time base, so timestamps are converted
        // packet by packet.
        av_packet_rescale_ts(packet.get(), in->streams[packet->stream_index]->time_base,
                             out->streams[packet->stream_index]->time_base);
        // The byte position refers to the input file; -1 means unknown.
        packet->pos = -1;
        // This call takes over the packet's data and leaves the packet blank, ready for the next
        // read.
        if (av_interleaved_write_frame(out, packet.get()) < 0) return false;
    }
    return packet != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && !(argc == 5 && std::strcmp(argv[4], "hdr") == 0)) {
        std::fprintf(stderr, "usage: %s IN OUT DEGREES [hdr]\n", argv[0]);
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
    // The chain stops at the first failing step, so no header is written without an open file.
    if (!AddStreams(in.get(), out.get(), std::atof(argv[3]), argc == 5) || avio_open(&out->pb, argv[2], AVIO_FLAG_WRITE) < 0 ||
        avformat_write_header(out.get(), nullptr) < 0 || !CopyPackets(in.get(), out.get()) ||
        av_write_trailer(out.get()) < 0)
        return 1;
    return 0;
}
