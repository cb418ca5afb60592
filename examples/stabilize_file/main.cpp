// stabilize_file: stabilizes a video file with the platform's own parts and
// the QMFVStabilize transform:
//
//   Source Reader -> [video processor to RGB24, for formats it does not take] -> QMFVStabilize -> Sink Writer
//
// See docs/using-the-transform.md for what each step needs.
#include "options.h"
#include "rawframefile.h"
#include "sinkwriterfile.h"
#include "stabilizer.h"
#include "videodecoder.h"
#include "mediasamples.h"

#include <mfapi.h>
#include <mferror.h>
#include <objbase.h>
#include <shellapi.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kExitFailure = 1;
// Returned only when ParseOptions reports an error; Report gives kExitFailure for what fails after
// that.
constexpr int kExitUsage = 2;

// COM and Media Foundation for the life of the program.
class CPlatform {
public:
    CPlatform() {
        m_hrCom = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        // Media Foundation starts only once COM has; otherwise m_hrMf keeps its initial E_FAIL, so
        // Started is false and the destructor skips MFShutdown.
        if (SUCCEEDED(m_hrCom)) m_hrMf = MFStartup(MF_VERSION);
    }
    ~CPlatform() {
        // Undone in the reverse order of the constructor, each part only if its own start
        // succeeded, since both calls must be paired with a successful start.
        if (SUCCEEDED(m_hrMf)) MFShutdown();
        if (SUCCEEDED(m_hrCom)) CoUninitialize();
    }
    bool Started() const { return SUCCEEDED(m_hrCom) && SUCCEEDED(m_hrMf); }

private:
    HRESULT m_hrCom = E_FAIL;
    HRESULT m_hrMf = E_FAIL;
};

// Returns the exit status so that a caller can print the reason and leave in one statement.
int Report(const std::string& what) {
    std::fprintf(stderr, "stabilize_file: %s\n", what.c_str());
    return kExitFailure;
}

int Report(const std::string& what, HRESULT hr) { return Report(what + " (" + HrText(hr) + ")"); }

std::unique_ptr<IFrameOutput> MakeOutput(const Options& o) {
    if (o.raw) return std::make_unique<CRawFrameFile>();
    return std::make_unique<CSinkWriterFile>(o.codec);
}

// The video processor is asked about first, so the second test is left with conversions by the
// reader. A file whose decoded format is already RGB24 passes both tests and counts as fed
// unchanged.
const char* FedAs(const CVideoDecoder& decoder) {
    if (decoder.UsesVideoProcessor()) return "converted to RGB24 by the video processor";
    if (decoder.IsRgb24() && decoder.DecodedFormat() != "RGB24") return "converted to RGB24 by the reader";
    return "fed to the transform as it is";
}

int Stabilize(const Options& o) {
    CVideoDecoder decoder;
    HRESULT hr = decoder.Open(o.input);
    if (FAILED(hr)) return Report("cannot decode " + Narrow(o.input), hr);

    CStabilizer stabilizer;
    if (FAILED(stabilizer.Create(o.dll)) || FAILED(stabilizer.ApplySettings(o))) return Report(stabilizer.LastError());
    // The decoder's own format where the transform takes it; RGB24 where it
    // refuses it (a format it does not read, odd sizes of a subsampled one).
    hr = stabilizer.SetTypes(decoder.FrameType());
    // Only a refused media type leads to a second attempt, and only if the frames are not RGB24
    // yet. FrameType is then read again, because the conversion changes what the decoder delivers.
    // Any other failure falls through to the report below.
    if (hr == MF_E_INVALIDMEDIATYPE && !decoder.IsRgb24()) {
        if (FAILED(hr = decoder.ConvertToRgb24())) return Report("cannot convert the decoded frames to RGB24", hr);
        hr = stabilizer.SetTypes(decoder.FrameType());
    }
    if (FAILED(hr)) return Report(stabilizer.LastError());

    std::unique_ptr<IFrameOutput> output = MakeOutput(o);
    // Opened only after SetTypes has succeeded, because the output type, with its possibly cropped
    // size, is not known before the negotiation.
    hr = output->Open(o.output, stabilizer.OutputType());
    // Description is called even though Open failed: the Sink Writer output names the step that
    // went wrong in it.
    if (FAILED(hr)) return Report("cannot write " + Narrow(o.output) + " with the " + output->Description(), hr);
    CRawFrameFile decodedCopy;
    // Opened with the type settled above, so the copy holds the frames as the transform gets them,
    // after any conversion to RGB24.
    if (!o.decodedCopy.empty() && FAILED(hr = decodedCopy.Open(o.decodedCopy, decoder.FrameType())))
        return Report("cannot write " + Narrow(o.decodedCopy), hr);

    // Process and Drain call this once for each finished frame, which may be no times or several
    // times for one input.
    const auto write = [&output](IMFSample* pFrame) { return output->Write(pFrame); };
    for (;;) {
        Microsoft::WRL::ComPtr<IMFSample> pFrame;
        hr = decoder.ReadFrame(pFrame);
        if (FAILED(hr)) return Report("decoding failed", hr);
        // Success without a sample marks the end of the input.
        if (!pFrame) break;
        if (!o.decodedCopy.empty() && FAILED(hr = decodedCopy.Write(pFrame.Get())))
            return Report("cannot write " + Narrow(o.decodedCopy), hr);
        if (FAILED(stabilizer.Process(pFrame.Get(), write))) return Report(stabilizer.LastError());
    }
    // Frames the transform still holds come out here, so this has to run before the output is
    // finished.
    if (FAILED(stabilizer.Drain(write))) return Report(stabilizer.LastError());
    if (FAILED(hr = output->Finish())) return Report("cannot finish " + Narrow(o.output), hr);
    if (!o.decodedCopy.empty() && FAILED(hr = decodedCopy.Finish()))
        return Report("cannot finish " + Narrow(o.decodedCopy), hr);

    UINT32 width = 0, height = 0;
    ReadFrameSize(stabilizer.OutputType(), width, height);
    std::fprintf(stderr, "stabilize_file: %d frames in, %d out (at most %d held); decoded %ux%u %s, %s; wrote %s\n",
                 stabilizer.FramesIn(), stabilizer.FramesOut(), stabilizer.Latency(), decoder.Width(), decoder.Height(),
                 decoder.DecodedFormat().c_str(), FedAs(decoder), output->Description().c_str());
    // Checked after the files are finished, so a count mismatch leaves complete files behind but
    // still makes the program fail.
    if (stabilizer.FramesOut() != stabilizer.FramesIn())
        return Report("the transform gave " + std::to_string(stabilizer.FramesOut()) + " frames for " +
                      std::to_string(stabilizer.FramesIn()));
    return 0;
}

}  // namespace

int main() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    // Skips the program name and copies the strings, which is why the argument block can be freed
    // right away.
    const std::vector<std::wstring> args(argv + 1, argv + argc);
    LocalFree(argv);
    Options options;
    const std::string error = ParseOptions(args, options);
    if (!error.empty() || options.help) {
        std::fprintf(error.empty() ? stdout : stderr, "%s%s%s", error.empty() ? "" : "stabilize_file: ",
                     error.empty() ? "" : (error + "\n").c_str(), Usage());
        return error.empty() ? 0 : kExitUsage;
    }
    // Outlives every COM pointer of the run: those are locals of Stabilize and are released when
    // it returns, before MFShutdown and CoUninitialize.
    CPlatform platform;
    if (!platform.Started()) return Report("cannot start COM and Media Foundation");
    return Stabilize(options);
}
