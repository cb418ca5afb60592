# The one entry point: make deps | build (default) | test | demo | bench | clean.
SHELL := /bin/bash

# Debian packages the build, the tests, the cross build and the demo need;
# mate-backgrounds ships the photograph samples/make_sample.sh films; the
# FFmpeg and cairo -dev packages are qmvstab's file mode and path plot; the
# Windows DLL needs widl (mingw-w64-tools) and Wine's IDL files (libwine-dev),
# and its tests run under Wine with an Xvfb display; imagemagick takes the
# screenshots of the property pages.
DEB_PACKAGES := cmake ninja-build g++ make googletest python3 ffmpeg \
                g++-mingw-w64-x86-64-posix mate-backgrounds \
                pkg-config libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev \
                libcairo2-dev libfontconfig-dev \
                mingw-w64-tools wine wine64 libwine-dev fonts-wine fonts-liberation xvfb \
                clang libclang-rt-14-dev \
                imagemagick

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

# Under parallel load Wine now and then fails to start a test process (it
# ends within milliseconds, printing nothing) or kills one at exit after its
# test passed; never seen for a test run alone. A Windows test therefore
# fails only if it fails three times in a row.
WINE_RETRY := --repeat until-pass:3

SUDO := $(if $(filter 0,$(shell id -u)),,sudo)

.PHONY: all build deps release mingw sanitize test demo bench screenshots clean fuzz fuzz-build

all: build

deps:
	@missing=$$(for p in $(DEB_PACKAGES); do \
	    dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q 'ok installed' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	    echo "Installing missing packages:" $$missing; \
	    $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get update -qq && \
	    $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $$missing; \
	fi

build: deps release mingw

release: deps
	cmake -S . -B $(RELEASE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build $(RELEASE_DIR)

# The engine, qmvstab.exe, QMFVStabilize.dll and the Windows tests cross
# compiled for Windows; the tests run under Wine (prefix build/mingw/wineprefix).
mingw: deps
	cmake -S . -B $(MINGW_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	    -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64-x86_64.cmake
	cmake --build $(MINGW_DIR)

sanitize: deps
	cmake -S . -B $(SANITIZE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQMVSTAB_SANITIZE=ON
	cmake --build $(SANITIZE_DIR)

test: deps build sanitize fuzz-build
	cd $(RELEASE_DIR) && ctest --output-on-failure -j$(JOBS)
	cd $(SANITIZE_DIR) && $(SANITIZER_ENV) ctest --output-on-failure -j$(JOBS)
	bash fuzz/run.sh $(FUZZ_DIR) $(FUZZ_TEST_SECONDS)
	cd $(MINGW_DIR) && ctest --output-on-failure -j$(JOBS) $(WINE_RETRY)

# libFuzzer targets (fuzz/), built with clang under ASan and UBSan in a tree
# of their own; make test runs each for FUZZ_TEST_SECONDS, make fuzz for
# FUZZ_SECONDS.
FUZZ_DIR          := $(BUILD_DIR)/fuzz
FUZZ_TEST_SECONDS ?= 20
FUZZ_SECONDS      ?= 600
fuzz-build: deps
	CC=clang CXX=clang++ cmake -S fuzz -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(FUZZ_DIR)

fuzz: fuzz-build
	bash fuzz/run.sh $(FUZZ_DIR) $(FUZZ_SECONDS)

demo: deps release
	@mkdir -p $(OUT_DIR)
	$(QMVSTAB) $(SAMPLE) $(OUT_DIR)/stabilized.mp4 --rotation --compare $(OUT_DIR)/side-by-side.mp4 \
	    --plot $(OUT_DIR)/path.png --motion-log $(OUT_DIR)/motion.log
	@echo
	@echo "Stabilized clip:        $(OUT_DIR)/stabilized.mp4"
	@echo "Original | stabilized:  $(OUT_DIR)/side-by-side.mp4"
	@echo "Camera path plot:       $(OUT_DIR)/path.png"
	@echo "Motion log:             $(OUT_DIR)/motion.log"

# The engine alone, single-threaded, in a Release build of its own: frames
# per second for each row of the performance table, and each frame's cost
# in frame copies measured in the same run. Then the file mode: qmvstab's
# wall time on a 1080p file against a plain transcode of it (RUNS=N runs
# each, the best counts).
BENCH_DIR := $(BUILD_DIR)/bench
bench: deps release
	cmake -S bench -B $(BENCH_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BENCH_DIR)
	@lscpu | grep -m1 'Model name' || true
	$(BENCH_DIR)/engine_bench
	@uptime
	bench/filemode_bench.sh $(QMVSTAB) $(BENCH_DIR)/filemode

# Both property pages of a live transform in the platform's property frame,
# under Wine on a virtual display: $(MINGW_DIR)/screenshots/*.png.
screenshots: deps mingw
	tests/ui/screenshot $(MINGW_DIR)

clean:
	rm -rf $(BUILD_DIR) $(OUT_DIR)
