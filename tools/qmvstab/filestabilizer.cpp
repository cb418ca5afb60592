/*
 * Takes one media file through decoding, conversion, the stabilizing engine and encoding, and
 * turns the outcome into an exit status. The calling thread decodes, and three stage threads
 * convert, stabilize and write, linked by the queues m_decoded, m_engineInputs and
 * m_engineOutputs; with one thread the same steps run inline in the same order. The first decoded
 * frame sets up the engine, then the outputs, then the stages, since each needs what the one
 * before settled. The engine may hand frames out later than it takes them, so their time stamps
 * and log lines wait in first-in, first-out lists. Outputs are written under staging names and
 * committed after everything has been finished; a MediaError on the way leads to their removal or,
 * with keepPartial, to keeping what can be finished.
 */
#include "filestabilizer.h"

#include "enginethreads.h"
#include "exitstatus.h"
#include "mediaerror.h"
#include "optiontext.h"
#include "pathplot.h"
#include "rawstream.h"
#include "stopsignal.h"
#include "streamplan.h"

extern "C" {
#include <libavutil/cpu.h>
}

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>

#ifdef _WIN32
#include <io.h>
// The Microsoft runtime offers these POSIX functions under names with a leading underscore.
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace {


using Clock = std::chrono::steady_clock;

// A steady clock, so that setting the system time during a run does not distort the reported
// rates.
double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// True also for streams that end up converted or left out: it selects what AddOtherStreams plans
// and what OnOtherPacket forwards, so the two must use the same test. Attachments are handled
// apart, in AddChaptersAndAttachments.
bool IsCopied(const AVStream* stream) {
    const AVMediaType type = stream->codecpar->codec_type;
    return type == AVMEDIA_TYPE_AUDIO || type == AVMEDIA_TYPE_SUBTITLE;
}

// "1 chapter is", "2 chapters are".
std::string Counted(unsigned count, const std::string& noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? " is" : "s are");
}

std::string FileName(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// libswscale's slice threads for each conversion: the cores this process may
// run on (av_cpu_count follows the affinity mask), at most 8.
int ConversionThreads(bool serial) { return serial ? 1 : std::clamp(av_cpu_count(), 1, 8); }

// The engine's threads where --threads leaves them to qmvstab (0): half the
// usable cores. The decoder's frame threads and libx264's (1.5 a core) keep
// the other half busy, and a worker of the engine that waits for its next
// band spins on a core they need: on 4 cores, 4 engine threads took a tenth
// more CPU time than 1 or 2 for the same frames.
int EngineThreads(int requested) { return requested != 0 ? requested : std::max(1, vstab::UsableCores() / 2); }

// Rotation and similarity measure the angle; translation leaves it 0.
bool EstimatesAngle(int coefficients) { return coefficients != CStabilizeVideoKernel::kTranslation; }

}  // namespace

// m_serial sizes the converters, so it must be declared before them in the class: members are
// initialized in the order of declaration. The first converter belongs to the conversion stage and
// the other two to the output stage, so no converter is shared between threads. The frame
// allocations may yield null here; Work checks them.
FileStabilizer::FileStabilizer(const FileOptions& options, std::FILE* err)
    : m_options(options),
      m_err(err),
      m_serial(options.threads == 1),
      m_toEngineConverter(ConversionThreads(m_serial)),
      m_converter(ConversionThreads(m_serial)),
      m_compareConverter(ConversionThreads(m_serial)),
      m_encodeFrame(av_frame_alloc()),
      m_compareFrame(av_frame_alloc()) {}

// By the time a handler here runs, unwinding out of Work has joined the stage threads, so the
// cleanup has the writers and staged files to itself.
int FileStabilizer::Run() {
    const Clock::time_point start = Clock::now();
    InstallStopHandlers();
    try {
        Work();
    } catch (const MediaError& error) {
        // Null if opening the input failed, because the progress line is created after the reader.
        if (m_progress) m_progress->Clear();
        // Done before any message is printed, since the messages say what became of the files.
        const std::string kept = RemoveOrKeepPartialOutputs();
        const std::string keptText = kept.empty() ? "nothing was written that could be kept" : "kept: " + kept;
        // A failed read or write may be the stop signal's doing: it is the cause.
        if (const int signo = StopSignal()) {
            std::fprintf(m_err, "qmvstab: stopped by %s; %s\n", StopSignalName(signo),
                         m_options.keepPartial ? keptText.c_str() : "the partial outputs are removed");
            return kExitSignalBase + signo;
        }
        std::fprintf(m_err, "qmvstab: %s\n", error.what());
        if (m_options.keepPartial) std::fprintf(m_err, "qmvstab: note: partial outputs %s\n", keptText.c_str());
        // A usage error can surface this late because a region or crop margin can be checked
        // against the picture only once a frame has been decoded.
        return dynamic_cast<const UsageError*>(&error) ? kExitUsage : kExitFailure;
    }
    // No null test is needed here: Work returned normally, so it created the progress line.
    m_progress->Clear();
    std::fprintf(m_err, "%s\n", Summary(SecondsSince(start)).c_str());
    return kExitSuccess;
}

// To be called before Run, because StartEngine reads the pointer to choose the engine's planned
// mode. The vector is not copied and has to outlive the run. The seconds spent planning count as
// engine time, which lowers the stabilizer rate in the summary accordingly.
void FileStabilizer::UsePlannedPath(const std::vector<CStabilizeVideoKernel::PlannedFrame>* frames,
                                    double seconds) {
    m_plannedFrames = frames;
    m_engineSeconds += seconds;
}

void FileStabilizer::Work() {
    // "-" is standard input, as for the ffmpeg program.
    m_reader = std::make_unique<MediaReader>(m_options.input == "-" ? "pipe:0" : m_options.input);
    // The live progress line needs a terminal; in a redirected log its redraws would be clutter.
    const bool terminal = isatty(fileno(m_err)) != 0;
    m_progress = std::make_unique<ProgressLine>(m_err, terminal && !m_options.quiet, m_reader->ExpectedFrames());
    FramePtr decoded(av_frame_alloc());
    if (!decoded || !m_encodeFrame || !m_compareFrame) throw MediaError("out of memory");
    const auto onOther = [this](AVPacket* packet) { OnOtherPacket(packet); };
    // Whatever ends this function, the stages have ended before it returns.
    struct StageGuard {
        FileStabilizer* owner;
        // Needed for the exception paths, where destroying a joinable std::thread would terminate
        // the program. After a normal FinishPipeline the thread list is already empty and this
        // merely aborts idle queues.
        ~StageGuard() { owner->StopPipeline(); }
    } guard{this};
    while (m_reader->NextFrame(decoded.get(), onOther)) {
        ThrowIfStopRequested();
        // A missing writer marks the first frame. The engine comes first because the outputs take
        // their size from it, and the threads come last because they use the writer and its
        // formats without a lock.
        if (!m_writer) {
            m_engineFormat = EngineFormatFor(static_cast<AVPixelFormat>(decoded->format));
            StartEngine(decoded->width, decoded->height);
            OpenOutputs(decoded.get());
            StartPipeline();
        }
        Deliver(decoded.get());
        // Decoding on would be wasted work; FinishPipeline then rethrows the failure the stage
        // recorded.
        if (!m_serial && m_decoded.Aborted()) break;  // a stage failed
    }
    // Comes before the decoder's error check, so a failure in a stage is reported ahead of damaged
    // input.
    FinishPipeline();
    ThrowIfStopRequested();
    m_reader->CheckDecodeErrors();
    // Without a frame no writer exists, so this must throw before Finish uses it.
    if (m_decodedFrames == 0) throw MediaError("no video frame could be decoded from '" + m_options.input + "'");
    if (const std::string note = m_reader->EndNote(); !note.empty()) Note(note);
    if (const std::string note = m_reader->DeinterlaceNote(); !note.empty()) Note(note);
    Finish();
    // The last point at which a stop still prevents the commit.
    ThrowIfStopRequested();
    CommitOutputs();
}

// Hands a decoded frame (its reference moved out) to the conversion stage.
void FileStabilizer::Deliver(AVFrame* decoded) {
    // The time is read before the move below, which leaves the source frame blank and ready for
    // the next decode.
    DecodedFrame item{FramePtr(av_frame_alloc()), TimeOf(decoded)};
    if (!item.frame) throw MediaError("out of memory");
    av_frame_move_ref(item.frame.get(), decoded);
    ++m_decodedFrames;
    // Serial mode runs conversion and engine right here, and EmitOutput then calls Output
    // directly, so no queue is involved.
    if (m_serial) {
        EngineStep(ToEngine(std::move(item)));
        return;
    }
    // The result of Push is not looked at because Work tests for an abort straight after this
    // call.
    m_decoded.Push(std::move(item));
}

// One thread per stage keeps the frames in order, which the first-in, first-out matching of time
// stamps in EmitOutput relies on.
void FileStabilizer::StartPipeline() {
    if (m_serial) return;
    m_stages.emplace_back([this] { RunStage([this] { ConvertStage(); }); });
    m_stages.emplace_back([this] { RunStage([this] { EngineStage(); }); });
    m_stages.emplace_back([this] { RunStage([this] { OutputStage(); }); });
}

// Aborts every queue and waits for the stages: after this no thread but the
// caller's touches the outputs.
void FileStabilizer::StopPipeline() {
    // The aborts come before the joins: a stage waiting on a full or empty queue would otherwise
    // never end.
    m_decoded.Abort();
    m_engineInputs.Abort();
    m_engineOutputs.Abort();
    for (std::thread& stage : m_stages) stage.join();
    m_stages.clear();
}

// The end of the input: the stages finish what they hold (the engine drains)
// and end; the first failure among them is the run's.
void FileStabilizer::FinishPipeline() {
    // With no decoded frame the engine was never started, so there is nothing to drain.
    if (m_serial) {
        if (m_decodedFrames > 0) DrainEngine();
        return;
    }
    // Closing the first queue ends the stages in turn: each one empties its queue, finishes its
    // work and closes the queue after it.
    m_decoded.Close();
    for (std::thread& stage : m_stages) stage.join();
    m_stages.clear();
    const std::lock_guard<std::mutex> lock(m_failureLock);
    // Rethrowing keeps the exception's original type, by which Run tells a usage error from other
    // failures.
    if (m_failure) std::rethrow_exception(m_failure);
}

// Body of every stage thread. An exception that left the thread function would terminate the
// program, so each is caught and passed to Fail. Aborted is dropped: it is the echo of an abort
// made elsewhere, not a cause of its own.
template <typename Stage>
void FileStabilizer::RunStage(Stage stage) {
    try {
        stage();
    } catch (const Aborted&) {
    } catch (...) {
        Fail(std::current_exception());
    }
}

// The error is stored before the queues are aborted, so that follow-on errors in the other stages
// find the slot taken and the original cause is the one reported.
void FileStabilizer::Fail(std::exception_ptr error) {
    {
        const std::lock_guard<std::mutex> lock(m_failureLock);
        if (!m_failure) m_failure = error;
    }
    m_decoded.Abort();
    m_engineInputs.Abort();
    m_engineOutputs.Abort();
}

void FileStabilizer::ConvertStage() {
    for (DecodedFrame decoded; m_decoded.Pop(decoded);) {
        ThrowIfStopRequested();
        // Push refuses the picture once the queue is aborted; the stage then ends quietly through
        // RunStage.
        if (!m_engineInputs.Push(ToEngine(std::move(decoded)))) throw Aborted{};
    }
    // Pop returns false both at the end of the frames and on an abort. Without this test an
    // aborted run would pass for a completed one and close the next queue.
    if (m_decoded.Aborted()) throw Aborted{};
    m_engineInputs.Close();
}

void FileStabilizer::EngineStage() {
    for (EngineInput input; m_engineInputs.Pop(input);) {
        ThrowIfStopRequested();
        EngineStep(std::move(input));
    }
    // Tells an abort from the regular end, as in ConvertStage; otherwise the engine would be
    // drained for a run that has already failed.
    if (m_engineInputs.Aborted()) throw Aborted{};
    DrainEngine();
    m_engineOutputs.Close();
}

// Needs no abort test after the loop, as no step follows that depends on how the loop ended.
void FileStabilizer::OutputStage() {
    for (EngineOutput output; m_engineOutputs.Pop(output);) {
        ThrowIfStopRequested();
        Output(std::move(output));
    }
}

// Reads m_engineFormat without a lock. That works because StartEngine changes it only while no
// writer exists, which is before the stages start.
FileStabilizer::EngineInput FileStabilizer::ToEngine(DecodedFrame&& decoded) {
    EngineInput input{m_pool->Take(), decoded.time};
    m_toEngineConverter.ToEngine(decoded.frame.get(), input.picture, m_engineFormat);
    return input;
}

void FileStabilizer::Note(const std::string& line) {
    // Takes the progress line off the terminal, so that the note does not land in the middle of
    // it.
    if (m_progress) m_progress->Clear();
    std::fprintf(m_err, "qmvstab: note: %s\n", line.c_str());
}

// Packets of other streams can arrive before the first video frame, when there is no writer yet.
// They wait in m_pending, and OpenOutputs writes them in order of arrival.
void FileStabilizer::OnOtherPacket(AVPacket* packet) {
    const AVStream* stream = m_reader->Format()->streams[packet->stream_index];
    if (!IsCopied(stream)) return;
    if (m_writer) {
        // Called even for a stream whose plan was to leave it out, so the writer has to cope with
        // packets of streams it was not given.
        m_writer->WriteCopied(packet, stream);
        if (m_compareWriter) m_compareWriter->WriteCopied(packet, stream);
        return;
    }
    // The clone holds its own reference to the data, so it stays valid after the caller reuses or
    // frees its packet.
    PacketPtr copy(av_packet_clone(packet));
    if (!copy) throw MediaError("out of memory");
    m_pending.push_back({std::move(copy), stream});
}

FileStabilizer::FrameTime FileStabilizer::TimeOf(const AVFrame* frame) {
    const AVRational timeBase = m_reader->VideoStream()->time_base;
    // The length of one frame in stream ticks, for frames that carry no duration. At 25 frames/s
    // and a time base of 1/12800 it is 512; at 60 frames/s and 1/10 the rescaling gives 0, which
    // is raised to 1 so that the stamps still rise.
    const int64_t nominal = std::max<int64_t>(1, av_rescale_q(1, av_inv_q(m_reader->FrameRate()), timeBase));
    FrameTime time{frame->best_effort_timestamp, frame->pkt_duration > 0 ? frame->pkt_duration : nominal};
    // Time stamps must rise for the encoder; missing or repeated ones follow on.
    if (m_lastTime.pts != AV_NOPTS_VALUE && (time.pts == AV_NOPTS_VALUE || time.pts <= m_lastTime.pts))
        time.pts = m_lastTime.pts + m_lastTime.duration;
    // Reached with no stamp only if the first frame has none; the output then starts at 0.
    if (time.pts == AV_NOPTS_VALUE) time.pts = 0;
    // The corrected time is stored, not the one read, so the next comparison is against what the
    // encoder will see. After pts 100 with duration 40, a second 100 becomes 140, and a genuine
    // 140 after that becomes 180 if the second frame also lasts 40.
    m_lastTime = time;
    return time;
}

// Runs for the first frame and again from EngineStep whenever the picture size changes, so every
// check below applies to the new size as well and can end a run midway.
void FileStabilizer::StartEngine(int width, int height) {
    // The product is formed in size_t, where it does not wrap as an int would; a picture whose
    // bytes exceed INT_MAX is refused.
    if (width > CStabilizeVideoKernel::kMaxDimension || height > CStabilizeVideoKernel::kMaxDimension ||
        EnginePicture::StrideOf(width) * static_cast<size_t>(height) > static_cast<size_t>(INT_MAX))
        throw MediaError("frame size " + std::to_string(width) + "x" + std::to_string(height) + " is too large");
    if (m_options.roiEnabled) {
        const std::string error = optiontext::RoiError(m_options.roi, width, height);
        if (!error.empty()) throw UsageError(error);
    }
    if (m_options.cropEnabled) {
        const std::string error = optiontext::CropMarginError(m_options.marginX, m_options.marginY, width, height);
        if (!error.empty()) throw UsageError(error);
    }
    vstab::EngineSettings settings = EngineSettingsFor(m_options, width, height);
    // With --threads 0, 8 usable cores give 4 engine threads and a single core gives 1; any other
    // value is passed on as it is.
    settings.threads = EngineThreads(m_options.threads);
    settings.plannedPath = m_plannedFrames != nullptr;
    // The pixel format is settled by the first frame. On later calls the writer exists, the
    // fallback below is skipped, and a size the engine cannot take in this format is an error.
    settings.format = m_engineFormat;
    // The first frame's planes the engine cannot take at this size (odd
    // where they subsample, or a crop off the chroma grid) go as RGB24.
    if (!m_writer && m_engineFormat != vstab::PixelFormat::kBgr24 && !m_engine.Initialize(settings))
        settings.format = m_engineFormat = vstab::PixelFormat::kBgr24;
    // After a successful trial above this initializes the engine a second time with the same
    // settings; after a failed one, with the fallback format.
    if (!m_engine.Initialize(settings))
        throw MediaError("the engine refuses " + std::to_string(width) + "x" + std::to_string(height) +
                         " frames with these options");
    // EngineStep compares each picture with this size, and DrainEngine sizes its buffers by it.
    m_engineWidth = width;
    m_engineHeight = height;
    // Frame numbers continue across a restart: a second run after 120 frames starts at index 120.
    m_meter.StartRun(m_inputFrames);
}

// The size is passed in because the comparison video is twice as wide as the input, and the main
// output has the engine's size. Colour properties and aspect ratio are those of the first frame
// and stay for the whole file.
VideoSettings FileStabilizer::SettingsFor(const AVFrame* first, int width, int height) const {
    VideoSettings s;
    s.codec = m_options.codec;
    s.crf = m_options.crf;
    s.crfGiven = m_options.crfGiven;
    s.bitrate = m_options.bitrate;
    s.preset = m_options.preset;
    s.width = width;
    s.height = height;
    s.sourceFormat = static_cast<AVPixelFormat>(first->format);
    // The input stream's own time base, so Encode and WriteCompare can hand on time stamps without
    // rescaling them.
    s.timeBase = m_reader->VideoStream()->time_base;
    s.frameRate = m_reader->FrameRate();
    s.sampleAspect = first->sample_aspect_ratio;
    s.range = first->color_range;
    s.primaries = first->color_primaries;
    s.transfer = first->color_trc;
    s.space = first->colorspace;
    s.chromaLocation = first->chroma_location;
    return s;
}

void FileStabilizer::OpenOutputs(const AVFrame* first) {
    NoteDepth(first);
    OpenMotionLog();
    m_staged.push_back(std::make_unique<StagedOutput>(m_options.output));
    // This plain pointer stays valid as m_staged grows: the vector moves its unique_ptr elements,
    // not the objects they own.
    m_stagedOutput = m_staged.back().get();
    m_writer = std::make_unique<MediaWriter>(m_options.output, m_stagedOutput->Staging(), m_options.format);
    m_writer->AddVideo(SettingsFor(first, m_engine.OutputWidth(), m_engine.OutputHeight()), m_reader->VideoStream(),
                       first);
    if (!m_writer->EncoderNote().empty()) Note(m_writer->EncoderNote());
    AddOtherStreams(*m_writer, true);
    m_writer->CopyMetadata(m_reader->Format());
    AddChaptersAndAttachments(*m_writer, true);
    // Streams, metadata and chapters are all added before this call, because a container's header
    // describes them.
    m_writer->Open();
    m_encoderFormat = {m_writer->PixelFormat(), m_writer->Width(), m_writer->Height(), m_writer->Space(),
                       m_writer->Range()};
    if (!m_options.comparePath.empty()) {
        m_staged.push_back(std::make_unique<StagedOutput>(m_options.comparePath));
        m_stagedCompare = m_staged.back().get();
        m_compareWriter = std::make_unique<MediaWriter>(m_options.comparePath, m_stagedCompare->Staging());
        // Both pictures side by side: a 1920x1080 input gives a 3840x1080 comparison.
        m_compareWriter->AddVideo(SettingsFor(first, 2 * first->width, first->height), m_reader->VideoStream(), first);
        AddOtherStreams(*m_compareWriter, false);
        AddChaptersAndAttachments(*m_compareWriter, false);
        m_compareWriter->Open();
        m_compareFormat = {m_compareWriter->PixelFormat(), m_compareWriter->Width(), m_compareWriter->Height(),
                           m_compareWriter->Space(), m_compareWriter->Range()};
        m_sideBySide = std::make_unique<SideBySide>(first->width, first->height);
        m_compareLabels = std::make_unique<CompareLabels>(first->width, first->height);
    }
    // Waits until both writers are open, since each pending packet goes to both of them.
    for (PendingPacket& pending : m_pending) {
        m_writer->WriteCopied(pending.packet.get(), pending.stream);
        if (m_compareWriter) m_compareWriter->WriteCopied(pending.packet.get(), pending.stream);
    }
    m_pending.clear();
}

// The audio and subtitle streams as --audio and --subtitles say; the notes
// are given once, for the main output.
void FileStabilizer::AddOtherStreams(MediaWriter& writer, bool notes) {
    const AVFormatContext* input = m_reader->Format();
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream* stream = input->streams[i];
        if (!IsCopied(stream)) continue;
        const bool audio = stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
        // Lets the planner ask this very writer whether its container takes the stream as it is or
        // converted to a given codec.
        const MuxerTrial trial{[&](const AVStream* s) { return writer.TrialCopy(s); },
                               [&](const AVStream* s, AVCodecID codec) { return writer.TrialConversion(s, codec); }};
        const StreamPlan plan = PlanStream(stream, writer.Container(), writer.Path(),
                                           audio ? m_options.audio : m_options.subtitles,
                                           audio ? "--audio" : "--subtitles", trial);
        // A refused stream ends the run here, before any frame has been encoded.
        if (!plan.error.empty()) throw MediaError(plan.error);
        if (notes && !plan.note.empty()) Note(plan.note);
        // Any other action adds no stream, which is how one is left out.
        if (plan.action == StreamPlan::Action::kCopy) writer.AddCopy(stream);
        if (plan.action == StreamPlan::Action::kConvert) writer.AddConverted(stream, plan.target);
    }
}

// Chapters and attached files (fonts) where the container holds them;
// else one note each says what is left out.
void FileStabilizer::AddChaptersAndAttachments(MediaWriter& writer, bool notes) {
    const AVFormatContext* input = m_reader->Format();
    const std::string container =
        "the " + std::string(writer.Container()->name) + " container of '" + writer.Path() + "'";
    writer.CopyChapters(input);
    // Asked with the input's chapter count, so a file without chapters gives no note.
    if (notes && input->nb_chapters > 0 && !writer.HoldsChapters())
        Note(container + " holds no chapters: " + Counted(input->nb_chapters, "chapter") + " left out");
    int attachments = 0;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream* stream = input->streams[i];
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_ATTACHMENT) continue;
        ++attachments;
        // An attachment is added as a stream but sends no packets later, because IsCopied does not
        // accept its type.
        if (writer.HoldsAttachments()) writer.AddCopy(stream);
    }
    if (notes && attachments > 0 && !writer.HoldsAttachments())
        Note(container + " holds no attached files (fonts of subtitles): " + Counted(attachments, "attached file") +
             " left out");
}

// The engine works on 8 bits per sample: deeper input comes out 8-bit.
void FileStabilizer::NoteDepth(const AVFrame* first) {
    // The descriptor is null for an unknown format, and then no note is given. The first component
    // stands for all: yuv420p10 has a depth of 10 there and is noted, yuv420p has 8 and is not.
    const AVPixFmtDescriptor* layout = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(first->format));
    if (layout && layout->comp[0].depth > 8)
        Note("the input has " + std::to_string(layout->comp[0].depth) + " bits per sample; the output has 8");
}

void FileStabilizer::OpenMotionLog() {
    // Opened before the first engine step, so that LogLine finds the file from frame 1 on.
    if (m_options.motionLogPath.empty()) return;
    m_staged.push_back(std::make_unique<StagedOutput>(m_options.motionLogPath));
    m_motionLog.reset(std::fopen(m_staged.back()->Staging().c_str(), "w"));
    if (!m_motionLog)
        throw MediaError("cannot write the motion log '" + m_options.motionLogPath + "': " + std::strerror(errno));
}

// One frame through the engine. A new picture size mid-stream finishes the
// frames of the old size, then restarts the engine; the encoder keeps its
// size and scales.
void FileStabilizer::EngineStep(EngineInput&& input) {
    EnginePicture& picture = input.picture;
    if (picture.Width() != m_engineWidth || picture.Height() != m_engineHeight) {
        // Must come before the restart: the frames still held have the old size, and their outputs
        // and times have to leave before new ones are queued.
        DrainEngine();
        StartEngine(picture.Width(), picture.Height());
    }
    // One entry for each frame that enters the engine; EmitOutput takes one for each that leaves.
    // That pairing gives a delayed frame its own time.
    m_times.push_back(input.time);
    // The engine writes its result into the picture's buffer, so the comparison needs the input
    // set aside beforehand.
    if (m_compareWriter) m_inputs.push_back(picture);
    bool noOutput = false;  // pass-through leaves it: the frame goes out as it came
    // The plan may hold fewer frames than are decoded here; those beyond its end get no planned
    // frame. The index runs over the whole file, not from the last restart.
    if (m_plannedFrames && m_inputFrames < static_cast<int64_t>(m_plannedFrames->size()))
        m_engine.SetPlannedFrame((*m_plannedFrames)[m_inputFrames]);
    const Clock::time_point start = Clock::now();
    const bool ok = m_engine.ProcessFrame(picture.Data(), &noOutput);
    m_engineSeconds += SecondsSince(start);
    // The counter has not been raised yet, so adding 1 makes the number count from 1, as in the
    // motion log.
    if (!ok) throw MediaError("the engine failed on frame " + std::to_string(m_inputFrames + 1));
    SubPixelMotion estimate;
    // Null is passed for a frame without an estimate, rather than skipping it, so that the meter's
    // indices stay in step with the frames.
    m_meter.AddSubPixelEstimate(m_inputFrames, m_engine.LastSubPixelEstimate(estimate) ? &estimate : nullptr);
    ++m_inputFrames;
    // Passed-through frames have no correction to wait for and are logged at once. For the others
    // the line waits until the frame is rendered, when its correction is known.
    if (m_engine.IsPassThrough()) {
        LogLine(std::to_string(m_inputFrames) + " - pass");
    } else {
        // The estimate is copied into the pending line because the engine will have moved on to
        // later frames before the line is written.
        const MotionEstimate* estimated = m_engine.LastEstimate();
        m_logLines.push_back({m_inputFrames, estimated != nullptr, estimated ? *estimated : MotionEstimate{},
                              m_engine.LastEstimateStartsShot()});
    }
    if (noOutput)
        m_pool->Give(std::move(picture));
    else
        EmitOutput(std::move(picture));
}

void FileStabilizer::DrainEngine() {
    // A passed-through frame leaves in the step it came in, so none is held back.
    if (m_engine.IsPassThrough()) return;
    for (;;) {
        EnginePicture picture = m_pool->Take();
        // A buffer from the pool may last have had another size or layout.
        picture.Resize(m_engineWidth, m_engineHeight, m_engineFormat);
        bool noOutput = false;
        const Clock::time_point start = Clock::now();
        const bool ok = m_engine.DrainFrame(picture.Data(), &noOutput);
        m_engineSeconds += SecondsSince(start);
        if (!ok) throw MediaError("the engine failed to drain");
        // The engine reports here that it is empty; the unused buffer goes back before leaving.
        if (noOutput) {
            m_pool->Give(std::move(picture));
            return;
        }
        // The drain can cover many frames, so a stop is looked for between them too.
        ThrowIfStopRequested();
        EmitOutput(std::move(picture));
    }
}

// The engine's output in `picture` (its input-size buffer), with the time
// stamp of the oldest frame it held, to the output stage.
void FileStabilizer::EmitOutput(EnginePicture&& picture) {
    // Keeps the rule of one output for each input; without a queued time the frame could not be
    // stamped.
    if (m_times.empty()) throw MediaError("the engine handed out more frames than it was given");
    // Has to run before the engine's next step, which would replace the correction that the log
    // line reads.
    LogRendered();
    SubPixelMotion correction;
    // Outputs leave in input order, so this counter gives a correction the same index as the
    // estimate of its frame.
    m_meter.AddSubPixelCorrection(m_handedOut++, m_engine.LastSubPixelCorrection(correction) ? &correction : nullptr);
    picture.Reinterpret(m_engine.OutputWidth(), m_engine.OutputHeight());
    EngineOutput output{std::move(picture), m_times.front(), {}};
    m_times.pop_front();
    if (m_compareWriter) {
        // m_inputs grows and shrinks together with m_times, as the comparison writer exists before
        // the first engine step; its front is therefore the input of this very output.
        output.input = std::move(m_inputs.front());
        m_inputs.pop_front();
    }
    if (m_serial)
        Output(std::move(output));
    else if (!m_engineOutputs.Push(std::move(output)))
        throw Aborted{};
}

void FileStabilizer::Output(EngineOutput&& output) {
    // The comparison comes first because Encode moves the picture away.
    if (m_compareWriter) WriteCompare(output);
    Encode(std::move(output.picture), output.time);
    ++m_outputFrames;
    m_progress->Update(m_outputFrames);
}

// The picture itself is the encoder's frame where it takes the engine's
// planes (libx264 and yuv420p), and comes back to the pool when the encoder
// lets go of it; else it is converted into the encoder's own frame.
void FileStabilizer::Encode(EnginePicture&& picture, FrameTime time) {
    // Captures its own copy of the pool pointer instead of this, because the encoder may release
    // the frame long after this call has returned.
    const auto giveBack = [pool = m_pool](EnginePicture&& back) { pool->Give(std::move(back)); };
    const FramePtr lent = FrameConverter::Lend(picture, m_encoderFormat, giveBack);
    AVFrame* frame = lent ? lent.get() : m_encodeFrame.get();
    if (!lent) m_converter.FromEngine(picture, m_encoderFormat, frame);
    frame->pts = time.pts;
    m_writer->WriteFrame(frame, time.duration);
    // A lent picture returns through giveBack; giving it here as well would put one buffer into
    // the pool twice.
    if (!lent) m_pool->Give(std::move(picture));
}

void FileStabilizer::WriteCompare(const EngineOutput& output) {
    // The side-by-side picture is drawn in RGB24.
    EnginePicture& both =
        m_sideBySide->Compose(m_compareConverter.AsRgb24(output.input, m_encoderFormat, m_compareInput),
                              m_compareConverter.AsRgb24(output.picture, m_encoderFormat, m_compareOutput));
    m_compareLabels->DrawOn(both);
    m_compareConverter.FromEngine(both, m_compareFormat, m_compareFrame.get());
    // The same time and duration as in the main output, so both videos play in step.
    m_compareFrame->pts = output.time.pts;
    m_compareWriter->WriteFrame(m_compareFrame.get(), output.time.duration);
}

void FileStabilizer::Finish() {
    m_writer->Finish();
    if (m_compareWriter) m_compareWriter->Finish();
    // Closing flushes the buffered lines, so a write error may first show here. The handle is
    // released beforehand so that its owner does not close it a second time.
    if (m_motionLog && std::fclose(m_motionLog.release()) != 0)
        throw MediaError("cannot write the motion log '" + m_options.motionLogPath + "': " + std::strerror(errno));
    if (!m_options.plotPath.empty()) {
        // WritePlot writes to the last entry of m_staged, so no other output may be staged between
        // these two steps.
        m_staged.push_back(std::make_unique<StagedOutput>(m_options.plotPath));
        WritePlot();
    }
}

// Runs after every writer, the log and the plot have been finished, so a failure in any of them
// comes before the first commit.
void FileStabilizer::CommitOutputs() {
    m_stagedOutput->SetFileCount(m_writer->VideoPackets());
    if (m_stagedCompare) m_stagedCompare->SetFileCount(m_compareWriter->VideoPackets());
    for (const auto& staged : m_staged) staged->Commit();
}

std::string FileStabilizer::PlannerName() const {
    if (m_plannedFrames) return "the whole file's optimal path";
    // A delay below half the window counts as live. With a window of 32, a delay of 4 gives "live,
    // latency 4, window 32", while a delay of 16 gives "window 32".
    if (m_engine.Mode() == vstab::EngineSettings::kPrecise && m_engine.Delay() < m_engine.Window() / 2)
        return "live, latency " + std::to_string(m_engine.Delay()) + ", window " + std::to_string(m_engine.Window());
    return "window " + std::to_string(m_engine.Window());
}

void FileStabilizer::WritePlot() const {
    const std::string title = "Camera path of " + FileName(m_options.input) + " (" + std::to_string(m_inputFrames) +
                              " frames, " + PlannerName() + ")";
    // The last argument leaves the angle out for translation, where it is not measured.
    const PathPlot plot(m_meter.MeasuredPath(), m_meter.SmoothedPath(), title, EstimatesAngle(m_options.coefficients));
    plot.Write(m_staged.back()->Staging(), m_options.plotPath);
}

// A full disk shows at once, not only when the log is closed at the end.
void FileStabilizer::LogLine(const std::string& line) {
    if (m_motionLog && std::fprintf(m_motionLog.get(), "%s\n", line.c_str()) < 0)
        throw MediaError("cannot write the motion log '" + m_options.motionLogPath + "': " + std::strerror(errno));
}

// The line of the frame the engine just rendered: its number, its estimate
// and the correction it was rendered with.
void FileStabilizer::LogRendered() {
    if (m_logLines.empty()) return;  // passed through, already logged
    // The oldest pending line belongs to the frame just rendered, although the engine may have
    // estimated later frames since.
    const PendingLogLine line = m_logLines.front();
    m_logLines.pop_front();
    LogLine(MotionLogLine(static_cast<int>(line.number), line.estimated ? &line.estimate : nullptr,
                          m_engine.LastCorrection(), line.cut));
}

// What was encoded before a failure or a stop, finished so that it plays;
// a file with no frame or one that cannot be finished is not kept.
void FileStabilizer::FinishPartial(MediaWriter* writer, StagedOutput* staged) {
    // Either may be null when the failure came before the outputs were opened.
    if (!writer || !staged) return;
    if (writer->FramesSent() > 0) {
        try {
            // If finishing fails, the exception is swallowed and control falls through to the
            // discard; the run already has its error to report.
            writer->FinishPartial();
            staged->SetFileCount(writer->VideoPackets());
            return;
        } catch (const MediaError&) {
        }
    }
    staged->Discard();
}

std::string FileStabilizer::RemoveOrKeepPartialOutputs() {
    // Close everything first: a file still open would be written on close.
    if (m_stagedOutput && m_writer) m_stagedOutput->SetFileCount(m_writer->VideoPackets());
    if (m_stagedCompare && m_compareWriter) m_stagedCompare->SetFileCount(m_compareWriter->VideoPackets());
    if (m_options.keepPartial) {
        FinishPartial(m_writer.get(), m_stagedOutput);
        FinishPartial(m_compareWriter.get(), m_stagedCompare);
    }
    // The writers go before the staged files are discarded or renamed, and after FinishPartial,
    // which still needs them.
    m_writer.reset();
    m_compareWriter.reset();
    m_motionLog.reset();
    std::string kept;
    for (const auto& staged : m_staged) {
        if (!m_options.keepPartial) {
            staged->Discard();
            continue;
        }
        // An empty name means that this output had nothing to keep, for example because
        // FinishPartial discarded it.
        const std::string name = staged->KeepPartial();
        // Builds a quoted list such as 'a.mp4', 'b.mp4'; Run reads an empty result as nothing
        // kept.
        if (!name.empty()) kept += (kept.empty() ? "'" : ", '") + name + "'";
    }
    return kept;
}

// The two rates have different bases: the stabilizer's divides input frames by engine time,
// planning included, and the overall one divides output frames by the run's elapsed time. For 300
// frames, 2.5 s in the engine and 10 s in all give 120.0 and 30.0 fps.
std::string FileStabilizer::Summary(double seconds) const {
    const ShakeMeter::Figures f = m_meter.MeasureJitter();
    char text[320];
    // The count of characters so far is where the next piece starts, overwriting the terminating
    // null.
    int used = std::snprintf(text, sizeof(text), "qmvstab: %lld frames in %.2f s, stabilizer %.1f fps, overall %.1f fps",
                             static_cast<long long>(m_outputFrames), seconds,
                             m_engineSeconds > 0 ? m_inputFrames / m_engineSeconds : 0.0,
                             seconds > 0 ? m_outputFrames / seconds : 0.0);
    // The limit in the message is both edges plus one frame: an edge of 10 frames would make it
    // 21.
    if (f.frames == 0) {
        std::snprintf(text + used, sizeof(text) - used, "; shake not measured (fewer than %d frames)",
                      2 * ShakeMeter::kJitterEdgeFrames + 1);
    } else {
        used += std::snprintf(text + used, sizeof(text) - used,
                              "; shake left around the intended motion %.2f px -> %.2f px RMS", f.before, f.after);
        // Under translation the angle stays 0, so a rotation figure would say nothing.
        if (EstimatesAngle(m_options.coefficients))
            std::snprintf(text + used, sizeof(text) - used, ", rotation %.3f deg -> %.3f deg RMS", f.angleBefore,
                          f.angleAfter);
    }
    return text;
}
