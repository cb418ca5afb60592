# The one entry point: make build (default) | deps | test | demo | bench | clean.
# Only deps, demo and test install Debian packages (each names what it
# installs first); the other targets expect them, so run make deps once.
SHELL := /bin/bash

# Debian packages the build, the tests, the cross build and the demo need;
# mate-backgrounds ships the photograph samples/make_sample.sh films; the
# FFmpeg and cairo -dev packages are qmvstab's file mode and path plot, CLP
# its optimal path's linear programme; the
# Windows DLL needs widl (mingw-w64-tools) and Wine's IDL files (libwine-dev),
# and its tests run under Wine with an Xvfb display; Wine's media source
# decodes through GStreamer (the plugins packages) in the pipeline tests and
# examples/stabilize_file's tests; imagemagick takes the screenshots of the
# property pages; the steadiness benchmark (make quality) renders and measures
# its clips with numpy and OpenCV.
DEB_PACKAGES := cmake ninja-build g++ make googletest python3 ffmpeg \
                g++-mingw-w64-x86-64-posix mate-backgrounds \
                pkg-config libavformat-dev libavcodec-dev libavfilter-dev libavutil-dev libswscale-dev libswresample-dev \
                libcairo2-dev libfontconfig-dev coinor-libclp-dev \
                mingw-w64-tools wine wine64 libwine-dev fonts-wine fonts-liberation xvfb \
                gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-libav \
                clang libclang-rt-14-dev clang-format \
                imagemagick python3-numpy python3-opencv

BUILD_DIR    := build
RELEASE_DIR  := $(BUILD_DIR)/release
SANITIZE_DIR := $(BUILD_DIR)/sanitize
MINGW_DIR    := $(BUILD_DIR)/mingw
OUT_DIR      := out
JOBS         := $(shell nproc)

SAMPLE       := samples/shaky.mp4
QMVSTAB      := $(RELEASE_DIR)/tools/qmvstab/qmvstab

# No sanitizer report may pass silently: every report aborts the test.
SANITIZER_ENV := ASAN_OPTIONS=abort_on_error=1:halt_on_error=1:detect_leaks=1 \
                 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

# Under parallel load Wine 8 now and then fails a test process at its exit,
# after the test printed PASSED: the wineserver kills (SIGKILL) a process that
# is still alive half a second after its last thread ended, or the exit hangs
# until the test's timeout; never seen for a test run alone, and not in the
# product's code (see docs/testing.md). A Windows test therefore fails only if
# it fails three times in a row, and the end of make test lists every test
# that needed a retry (tests/windows/retried.sh), so a real race stays visible.
WINE_RETRY := --repeat until-pass:3
WINE_LOG   := Testing/wine-tests.log

# Warnings are errors in every tree that make test builds (a target-specific
# value: it reaches the trees that test builds first); make build keeps them
# warnings. make QMVSTAB_WERROR=ON build turns them into errors there too.
QMVSTAB_WERROR ?= OFF
test: QMVSTAB_WERROR := ON
CMAKE_WERROR = -DQMVSTAB_WERROR=$(QMVSTAB_WERROR)

# make test checks that the Release tree lists the same test names as the
# sanitizer tree (tests/names): names must not depend on the build.
NAME_CHECK_TREE ?=
test: NAME_CHECK_TREE := $(CURDIR)/$(SANITIZE_DIR)

SUDO := $(if $(filter 0,$(shell id -u)),,sudo)

.PHONY: all build deps release mingw sanitize tsan tsan-build test demo bench quality screenshots clean fuzz fuzz-build \
        fuzz-baseline-build

all: build

deps:
	@missing=$$(for p in $(DEB_PACKAGES); do \
	    dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	    echo "Installing missing packages:" $$missing; \
	    $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get update -qq && \
	    $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $$missing; \
	fi

build: release mingw

release:
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_WERROR) \
	    -DQMVSTAB_NAME_CHECK_TREE=$(NAME_CHECK_TREE)
	cmake --build $(RELEASE_DIR)

# The engine, qmvstab.exe, QMFVStabilize.dll and the Windows tests cross
# compiled for Windows; the tests run under Wine (prefix build/mingw/wineprefix).
mingw:
	cmake -S . -B $(MINGW_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	    -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64-x86_64.cmake $(CMAKE_WERROR)
	cmake --build $(MINGW_DIR)

sanitize:
	cmake -S . -B $(SANITIZE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQMVSTAB_SANITIZE=ON $(CMAKE_WERROR)
	cmake --build $(SANITIZE_DIR)

# The engine's tests under ThreadSanitizer, in a tree of their own.
TSAN_DIR := $(BUILD_DIR)/tsan
TSAN_ENV := TSAN_OPTIONS=halt_on_error=1:abort_on_error=1
tsan-build:
	cmake -S tests/tsan -B $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_WERROR)
	cmake --build $(TSAN_DIR)

tsan: tsan-build
	cd $(TSAN_DIR) && $(TSAN_ENV) ctest --output-on-failure -j$(JOBS)

test: deps build sanitize tsan-build fuzz-build
	bash tests/format/check_format.sh
	cd $(RELEASE_DIR) && ctest --output-on-failure -j$(JOBS)
	cd $(SANITIZE_DIR) && $(SANITIZER_ENV) ctest --output-on-failure -j$(JOBS)
	cd $(TSAN_DIR) && $(TSAN_ENV) ctest --output-on-failure -j$(JOBS)
	bash fuzz/run.sh $(FUZZ_DIR) $(FUZZ_TEST_SECONDS)
	cd $(MINGW_DIR) && mkdir -p Testing && \
	    ctest --output-on-failure -j$(JOBS) $(WINE_RETRY) 2>&1 | tee $(WINE_LOG); \
	    status=$${PIPESTATUS[0]}; bash $(CURDIR)/tests/windows/retried.sh $(WINE_LOG); exit $$status

# libFuzzer targets (fuzz/), built with clang under ASan and UBSan in a tree
# of their own; make test runs each for FUZZ_TEST_SECONDS, make fuzz for
# FUZZ_SECONDS.
FUZZ_DIR          := $(BUILD_DIR)/fuzz
FUZZ_TEST_SECONDS ?= 20
FUZZ_SECONDS      ?= 600
fuzz-build:
	CC=clang CXX=clang++ cmake -S fuzz -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_WERROR)
	cmake --build $(FUZZ_DIR)

fuzz: fuzz-build
	bash fuzz/run.sh $(FUZZ_DIR) $(FUZZ_SECONDS)

# The engine fuzzer of commit FUZZ_BASELINE (the tree before the shared
# worker pool), built the same way from that commit's files, which make
# bench compares with this tree's (bench/fuzz_speed.sh).
FUZZ_BASELINE     := 5efad64
FUZZ_BASELINE_DIR := $(BUILD_DIR)/fuzz-$(FUZZ_BASELINE)
fuzz-baseline-build:
	@if [ ! -d $(FUZZ_BASELINE_DIR)/src/fuzz ]; then \
	    mkdir -p $(FUZZ_BASELINE_DIR)/src && git archive $(FUZZ_BASELINE) | tar -x -C $(FUZZ_BASELINE_DIR)/src; fi
	CC=clang CXX=clang++ cmake -S $(FUZZ_BASELINE_DIR)/src/fuzz -B $(FUZZ_BASELINE_DIR)/build -G Ninja \
	    -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(FUZZ_BASELINE_DIR)/build --target engine_fuzzer

# The file mode's defaults (the precise mode with the automatic zoom), and
# the classic mode beside them for comparison.
demo: deps release
	@mkdir -p $(OUT_DIR)
	$(QMVSTAB) $(SAMPLE) $(OUT_DIR)/stabilized.mp4 --rotation --compare $(OUT_DIR)/side-by-side.mp4 \
	    --plot $(OUT_DIR)/path.png --motion-log $(OUT_DIR)/motion.log
	$(QMVSTAB) $(SAMPLE) $(OUT_DIR)/classic.mp4 --rotation --mode classic --zoom off \
	    --plot $(OUT_DIR)/path-classic.png
	@echo
	@echo "Stabilized clip (precise, auto zoom): $(OUT_DIR)/stabilized.mp4"
	@echo "Original | stabilized:                $(OUT_DIR)/side-by-side.mp4"
	@echo "Camera path plot:                     $(OUT_DIR)/path.png"
	@echo "Motion log:                           $(OUT_DIR)/motion.log"
	@echo "Classic mode, for comparison:         $(OUT_DIR)/classic.mp4, $(OUT_DIR)/path-classic.png"

# The engine alone, on 1 and on 4 of its threads, in a Release build of its
# own: frames per second for each row of the performance table, and each
# frame's cost in frame copies measured in the same run; the precise mode on
# NV12 against RGB24; then pinned to 1, 2
# and 4 cores, one thread against the default count and four. Then the file mode:
# qmvstab's wall time on a 1080p file against a plain transcode of it (RUNS=N
# runs each, the best counts). Last the engine fuzzer's executions a second
# against those of commit FUZZ_BASELINE's, side by side on two cores.
BENCH_DIR := $(BUILD_DIR)/bench
bench: release
	cmake -S bench -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BENCH_DIR)
	@lscpu | grep -m1 'Model name' || true
	$(BENCH_DIR)/engine_bench
	$(BENCH_DIR)/engine_bench --formats
	bench/pinned_bench.sh $(BENCH_DIR)/engine_bench
	@uptime
	bench/filemode_bench.sh $(QMVSTAB) $(BENCH_DIR)/filemode
	$(MAKE) fuzz-build fuzz-baseline-build
	bench/fuzz_speed.sh $(FUZZ_DIR) $(FUZZ_BASELINE_DIR)/build

# Steadiness: clips of a known camera path (rendered once into
# $(QUALITY_DIR)/clips and kept), stabilized by qmvstab in each configuration
# and measured from their pixels by an estimator of its own (bench/quality/).
# Debian's python3, not one found first on the PATH: numpy and OpenCV are its.
QUALITY_DIR    := $(BUILD_DIR)/quality
QUALITY_PYTHON := /usr/bin/python3
quality: release
	$(QUALITY_PYTHON) bench/quality/make_clips.py $(QUALITY_DIR)/clips
	$(QUALITY_PYTHON) bench/quality/run_quality.py --qmvstab $(QMVSTAB) --clips $(QUALITY_DIR)/clips \
	    --work $(QUALITY_DIR)/work --json $(QUALITY_DIR)/quality.json $(QUALITY_ARGS)

# Both property pages of a live transform in the platform's property frame,
# under Wine on a virtual display: $(MINGW_DIR)/screenshots/*.png.
screenshots: mingw
	tests/ui/screenshot $(MINGW_DIR)

clean:
	rm -rf $(BUILD_DIR) $(OUT_DIR)
