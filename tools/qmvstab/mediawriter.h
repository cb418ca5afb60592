// Encodes a video stream and muxes it, with packets copied from other
// streams, into a file whose container follows its extension.
#pragma once

#include "ffmpegptr.h"

#include <map>
#include <string>

// What the encoder is asked for, taken from the decoded input.
struct VideoSettings {
    std::string codec;
    int crf = 18;
    std::string preset;
    int width = 0;
    int height = 0;
    AVPixelFormat sourceFormat = AV_PIX_FMT_YUV420P;
    AVRational timeBase = {1, 25};
    AVRational frameRate = {25, 1};
    AVRational sampleAspect = {0, 1};
    AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
    AVColorPrimaries primaries = AVCOL_PRI_UNSPECIFIED;
    AVColorTransferCharacteristic transfer = AVCOL_TRC_UNSPECIFIED;
    AVColorSpace space = AVCOL_SPC_UNSPECIFIED;
    AVChromaLocation chromaLocation = AVCHROMA_LOC_UNSPECIFIED;
};

class MediaWriter {
public:
    // Throws MediaError if no container matches the file name.
    explicit MediaWriter(const std::string& path);

    // Adds the encoded video stream, with the source stream's metadata and
    // display matrix (rotation). Throws MediaError if the encoder is missing,
    // refuses the settings or the container cannot hold its codec.
    void AddVideo(const VideoSettings& settings, const AVStream* source);
    // Adds a stream whose packets are copied from `source` unchanged.
    void AddCopy(const AVStream* source);
    void CopyMetadata(const AVFormatContext* source);
    // Creates the file and writes the header.
    void Open();

    AVPixelFormat PixelFormat() const { return m_encoder->pix_fmt; }
    int Width() const { return m_encoder->width; }
    int Height() const { return m_encoder->height; }
    AVColorRange Range() const { return m_encoder->color_range; }
    AVColorSpace Space() const { return m_encoder->colorspace; }

    // Encodes one frame (pts and duration in the settings' time base).
    void WriteFrame(AVFrame* frame, int64_t duration);
    // Writes a packet of a stream given to AddCopy; others are ignored.
    void WriteCopied(AVPacket* packet, const AVStream* source);
    // Flushes the encoder and writes the trailer.
    void Finish();

    const std::string& Path() const { return m_path; }

private:
    AVPixelFormat ChoosePixelFormat(const AVCodec* codec, AVPixelFormat source) const;
    void ConfigureEncoder(const VideoSettings& settings, const AVCodec* codec);
    void OpenEncoder(const VideoSettings& settings, const AVCodec* codec);
    void DrainEncoder();
    void Write(AVPacket* packet, const char* what);

    std::string m_path;
    OutputFormatPtr m_format;
    CodecContextPtr m_encoder;
    AVStream* m_videoStream = nullptr;
    PacketPtr m_packet;
    std::map<int, AVStream*> m_copies;  // source stream index -> output stream
    std::map<int64_t, int64_t> m_durations;  // pts -> duration of frames in the encoder
};
