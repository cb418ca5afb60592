// Encodes a video stream and muxes it, with packets copied from other
// streams, into a file whose container follows its extension.
#pragma once

#include "audiotranscoder.h"
#include "ffmpegptr.h"
#include "subtitleconverter.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

// What the encoder is asked for, taken from the decoded input.
struct VideoSettings {
    std::string codec;  // empty: the container's choice
    int crf = 18;
    bool crfGiven = false;
    int64_t bitrate = 0;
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
    // The container is `format` by name, else follows `path`'s extension;
    // the file (or, for an image sequence, each numbered file) is written
    // under `staging` ("-" is standard output). Throws MediaError if no
    // container matches.
    MediaWriter(const std::string& path, const std::string& staging, const std::string& format = {});

    const AVOutputFormat* Container() const { return m_format->oformat; }

    // Adds the encoded video stream, with the source stream's metadata and
    // side data (rotation, HDR mastering display and light level; taken from
    // `first` where the stream has none). Throws MediaError if the encoder is
    // missing, refuses the settings or the container cannot hold its codec.
    void AddVideo(const VideoSettings& settings, const AVStream* source, const AVFrame* first);
    // A line for the user about the encoder's settings (an encoder without
    // a constant rate factor given --crf); empty if none.
    const std::string& EncoderNote() const { return m_encoderNote; }
    // Adds a stream whose packets are copied from `source` unchanged.
    void AddCopy(const AVStream* source);
    // Adds a stream decoded from `source` and encoded again as `codec`.
    void AddConverted(const AVStream* source, AVCodecID codec);
    // What the muxer says to one more stream beside those added so far,
    // copied from `source` or converted to `codec`: empty if it takes it,
    // else its reason. Nothing is written.
    std::string TrialCopy(const AVStream* source) const;
    std::string TrialConversion(const AVStream* source, AVCodecID codec) const;
    void CopyMetadata(const AVFormatContext* source);
    // The source's chapters, where the container holds chapters.
    void CopyChapters(const AVFormatContext* source);
    bool HoldsChapters() const;
    // Attached files (an ASS subtitle's fonts) are added with AddCopy where
    // the container holds them.
    bool HoldsAttachments() const;
    // Creates the file and writes the header.
    void Open();

    AVPixelFormat PixelFormat() const { return m_encoder->pix_fmt; }
    int Width() const { return m_encoder->width; }
    int Height() const { return m_encoder->height; }
    AVColorRange Range() const { return m_encoder->color_range; }
    AVColorSpace Space() const { return m_encoder->colorspace; }

    // Encodes one frame (pts and duration in the settings' time base).
    // WriteFrame and WriteCopied may be called at once from two threads
    // (one each): only the muxer is shared, and each packet is written to it
    // under a lock.
    void WriteFrame(AVFrame* frame, int64_t duration);
    // Writes (or converts) a packet of a stream given to AddCopy or
    // AddConverted; others are ignored. The packet is left unchanged.
    void WriteCopied(const AVPacket* packet, const AVStream* source);
    // Flushes the encoders and writes the trailer. A stop signal ends the
    // flush between two packets (StopRequested).
    void Finish();
    // The same after a failure or a stop, which does not interrupt it: what
    // was encoded is written out and the file is finished so that it plays.
    void FinishPartial();

    const std::string& Path() const { return m_path; }
    // Video packets written so far: for an image sequence, the number of files.
    int64_t VideoPackets() const { return m_videoPackets; }
    // Frames the encoder took (some may still be inside it).
    int64_t FramesSent() const { return m_framesSent; }

private:
    void ConfigureEncoder(const VideoSettings& settings, const AVCodec* codec, AVRational timeBase);
    bool Seekable() const;
    void ConfigureRate(const VideoSettings& settings, const AVCodec* codec);
    void OpenEncoder(const VideoSettings& settings, const AVCodec* codec);
    void DrainEncoder();
    void Write(AVPacket* packet, const char* what);
    // The muxer's interrupt callback: the stop signal, unless finishing a partial file.
    static int Interrupted(void* self);

    std::string m_path;
    std::string m_staging;
    std::string m_encoderNote;
    OutputFormatPtr m_format;
    CodecContextPtr m_encoder;
    AVStream* m_videoStream = nullptr;
    AVRational m_frameTimeBase = {1, 25};  // of the frames WriteFrame gets
    int64_t m_lastPts = AV_NOPTS_VALUE;    // in the encoder's time base
    int64_t m_videoPackets = 0;
    int64_t m_framesSent = 0;
    bool m_ignoreStop = false;
    bool m_finishing = false;  // Finish was called: it is not called again
    std::mutex m_muxLock;  // the video and the copied streams' packets meet in the muxer
    PacketPtr m_packet;
    PacketPtr m_copy;
    std::map<int, AVStream*> m_copies;  // source stream index -> output stream
    std::map<int, std::unique_ptr<AudioTranscoder>> m_audio;       // source index -> its conversion
    std::map<int, std::unique_ptr<SubtitleConverter>> m_subtitles;  // source index -> its conversion
    std::map<int64_t, int64_t> m_durations;  // pts -> duration of frames in the encoder
};
