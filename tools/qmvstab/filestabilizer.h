// The file mode of qmvstab: decodes the first video stream of the input,
// runs it through the stabilization engine, encodes and muxes it with the
// input's audio and subtitle packets copied; optionally writes a
// side-by-side comparison, a path plot and a motion log.
//
// The frames go through a pipeline of four threads with small queues
// between them: decoding (the main thread, which also copies the other
// streams' packets), conversion to the engine's planes (a copy where the
// decoder's are the engine's), the engine, and conversion back with
// encoding. Each stage keeps the order, the time stamps
// travel with the frames, and an error or a stop in any stage aborts all of
// them; every thread has ended before the outputs are committed or removed.
// With --threads 1 the same stages run one after another on the main thread.
#pragma once

#include "boundedqueue.h"
#include "comparelabels.h"
#include "enginepicture.h"
#include "fileoptions.h"
#include "frameconverter.h"
#include "mediareader.h"
#include "mediawriter.h"
#include "picturepool.h"
#include "progressline.h"
#include "shakemeter.h"
#include "sidebyside.h"
#include "stagedoutput.h"
#include "stabilizevideokernel.h"

#include <cstdio>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class FileStabilizer {
public:
    FileStabilizer(const FileOptions& options, std::FILE* err);

    // Runs the whole file. Returns the process exit code; a failure is
    // reported as one line on `err` and its output files are removed
    // (unless --keep-partial). A stop signal ends the run the same way, with
    // 128 + the signal number.
    int Run();

    // The second pass of a path planned beforehand (OptimalPathPass): the
    // engine takes each frame's planned path instead of measuring; the
    // first pass's time counts as the stabilizer's. Before Run.
    void UsePlannedPath(const std::vector<CStabilizeVideoKernel::PlannedFrame>* frames, double seconds);

private:
    struct FrameTime {
        int64_t pts;
        int64_t duration;
    };
    struct PendingPacket {
        PacketPtr packet;
        const AVStream* stream;
    };
    // What one stage hands the next.
    struct DecodedFrame {
        FramePtr frame;
        FrameTime time;
    };
    struct EngineInput {
        EnginePicture picture;
        FrameTime time;
    };
    struct EngineOutput {
        EnginePicture picture;
        FrameTime time;
        EnginePicture input;  // for the comparison: the picture as it went in
    };
    // A frame in the engine whose motion-log line waits for the correction
    // it will be rendered with.
    struct PendingLogLine {
        int64_t number;
        bool estimated;
        MotionEstimate estimate;
        bool cut;  // the frame starts a new shot
    };
    // Thrown in a stage whose queue was aborted: another stage's failure,
    // already recorded, ends the run.
    struct Aborted {};

    void Work();
    void Deliver(AVFrame* decoded);
    void StartPipeline();
    void StopPipeline();
    void FinishPipeline();
    template <typename Stage>
    void RunStage(Stage stage);
    void Fail(std::exception_ptr error);
    void ConvertStage();
    void EngineStage();
    void OutputStage();
    EngineInput ToEngine(DecodedFrame&& decoded);
    void EngineStep(EngineInput&& input);
    void Output(EngineOutput&& output);
    void Encode(EnginePicture&& picture, FrameTime time);
    void OnOtherPacket(AVPacket* packet);
    void AddOtherStreams(MediaWriter& writer, bool notes);
    void AddChaptersAndAttachments(MediaWriter& writer, bool notes);
    void NoteDepth(const AVFrame* first);
    void Note(const std::string& line);
    void CommitOutputs();
    FrameTime TimeOf(const AVFrame* frame);
    void StartEngine(int width, int height);
    void OpenOutputs(const AVFrame* first);
    VideoSettings SettingsFor(const AVFrame* first, int width, int height) const;
    void OpenMotionLog();
    void DrainEngine();
    void EmitOutput(EnginePicture&& picture);
    void WriteCompare(const EngineOutput& output);
    void Finish();
    void WritePlot() const;
    // The path planner, as the plot's title names it.
    std::string PlannerName() const;
    void LogLine(const std::string& line);
    void LogRendered();
    // After a failure: removes what the run wrote or, with --keep-partial,
    // keeps it; returns the names it was kept under.
    std::string RemoveOrKeepPartialOutputs();
    void FinishPartial(MediaWriter* writer, StagedOutput* staged);
    std::string Summary(double seconds) const;

    const FileOptions& m_options;
    std::FILE* m_err;

    std::unique_ptr<MediaReader> m_reader;
    std::unique_ptr<MediaWriter> m_writer;
    std::unique_ptr<MediaWriter> m_compareWriter;
    std::unique_ptr<SideBySide> m_sideBySide;
    std::unique_ptr<CompareLabels> m_compareLabels;
    std::unique_ptr<ProgressLine> m_progress;
    struct FileCloser {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, FileCloser> m_motionLog;
    // Every file this run writes, under its staging name until the end.
    std::vector<std::unique_ptr<StagedOutput>> m_staged;
    StagedOutput* m_stagedOutput = nullptr;
    StagedOutput* m_stagedCompare = nullptr;

    CStabilizeVideoKernel m_engine;
    // The planes the engine works on, chosen from the first decoded frame's.
    vstab::PixelFormat m_engineFormat = vstab::PixelFormat::kBgr24;
    int m_engineWidth = 0;
    int m_engineHeight = 0;
    const bool m_serial;  // --threads 1: every stage on the main thread
    // Each stage's own state; the engine's buffer is the picture of the
    // frame it is given, which comes back holding the output.
    FrameConverter m_toEngineConverter;  // conversion stage
    FrameConverter m_converter;          // output stage
    FrameConverter m_compareConverter;   // output stage
    EncoderFormat m_encoderFormat;
    EncoderFormat m_compareFormat;
    EnginePicture m_compareInput, m_compareOutput;  // output stage: the comparison's RGB24 halves
    std::deque<EnginePicture> m_inputs;  // engine stage: input pictures still in the engine, for the comparison
    std::deque<FrameTime> m_times;       // engine stage: time stamps of the frames still in the engine
    std::deque<PendingLogLine> m_logLines;  // engine stage: their motion-log lines
    std::deque<PendingPacket> m_pending;  // copied packets read before the outputs were open
    FramePtr m_encodeFrame;
    FramePtr m_compareFrame;
    // Shared with the frames lent to the encoder, which may outlive the run.
    std::shared_ptr<PicturePool> m_pool = std::make_shared<PicturePool>();

    // The pipeline: queues between the stages, their threads and the first
    // failure among them.
    BoundedQueue<DecodedFrame> m_decoded{2};
    BoundedQueue<EngineInput> m_engineInputs{2};
    BoundedQueue<EngineOutput> m_engineOutputs{2};
    std::vector<std::thread> m_stages;
    std::mutex m_failureLock;
    std::exception_ptr m_failure;

    ShakeMeter m_meter;           // engine stage
    int64_t m_inputFrames = 0;    // engine stage
    int64_t m_handedOut = 0;      // engine stage: frames the engine gave back
    int64_t m_decodedFrames = 0;  // main thread
    int64_t m_outputFrames = 0;   // output stage
    FrameTime m_lastTime = {AV_NOPTS_VALUE, 0};
    double m_engineSeconds = 0.0;  // engine stage
    const std::vector<CStabilizeVideoKernel::PlannedFrame>* m_plannedFrames = nullptr;
};
