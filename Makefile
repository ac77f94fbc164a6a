# The two commands a newcomer needs:
#   make demo   build everything and run a whole update against the device simulator
#   make test   build everything and run every test
# Both install the Debian packages they need first (as root or through sudo).

BUILD      ?= build
BUILD_TYPE ?= Release
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_ARGS ?=
# Every build made here treats warnings as errors (a plain CMake build only warns).
WERROR     := -DORVAN_WERROR=ON
# Tests run through scripts/run-ctest.sh: the quick ones once; the slow ones (pseudo-terminals,
# X, Wine: real deadlines such as 50 ms listening windows) get one more run when the machine
# stalled a thread past a deadline, and the closing summary names every test that needed it. A
# fault of the tool fails both runs. CTEST_ARGS goes to both passes (e.g. -R NAME).
CTEST_ARGS ?=

.PHONY: all deps build test demo demo-remote screenshot gui-demo test-asan test-tsan fuzz fuzz-build fuzz-device \
  fault-sweep windows test-windows \
  windows-dist screenshot-windows package test-package clean format

all: build

deps:
	@scripts/install-deps.sh core gui

$(BUILD)/build.ninja: CMakeLists.txt | deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE) $(WERROR) $(CMAKE_ARGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

test: build
	QT_QPA_PLATFORM=offscreen scripts/run-ctest.sh $(BUILD) -j $(JOBS) $(CTEST_ARGS)

demo: build
	scripts/demo.sh $(BUILD)

# The same update over the network: the simulator behind ser2net, reached as rfc2217://127.0.0.1:PORT.
demo-remote: build
	scripts/demo-remote.sh $(BUILD)

# The Debian package of the four programs: $(BUILD)/orvan-fwupdate_<version>_<arch>.deb.
package: build
	@scripts/install-deps.sh package
	cd $(BUILD) && cpack -G DEB

# The package as a user gets it: its fields and files, its programs run from an extracted copy.
test-package: package
	scripts/test-package.sh $(BUILD)

# The dialog in use (sample image, simulated device) rendered to docs/screenshot.png.
screenshot: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target orvan-gui-screenshot
	mkdir -p docs
	QT_QPA_PLATFORM=offscreen $(BUILD)/gui/orvan-gui-screenshot docs/screenshot.png

# The dialog with a simulated device attached and a sample image ready to update.
gui-demo: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target orvan-fwupdate-gui orvan-devsim orvan-fwimage
	scripts/gui-demo.sh $(BUILD)

# The whole suite under AddressSanitizer + UndefinedBehaviorSanitizer. Built with clang, so that
# every file of the tree (tests and dialog included) is compiled by clang with warnings as
# errors; make test does the same with g++.
test-asan:
	@scripts/install-deps.sh core gui fuzz
	$(MAKE) test BUILD=build-asan CMAKE_ARGS="-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
	  -DORVAN_SANITIZE=address,undefined -DORVAN_BUILD_BENCH=OFF"

# The tests of the threaded areas (serial link, simulator, detection, update, the Windows dialog's
# calls queue) under ThreadSanitizer.
test-tsan:
	@scripts/install-deps.sh core gui
	cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVAN_SANITIZE=thread $(WERROR) \
	  -DORVAN_BUILD_BENCH=OFF -DORVAN_BUILD_GUI=OFF
	cmake --build build-tsan -j $(JOBS) --target test_serial test_serial_pty test_sim_pty \
	  test_device_pty test_update test_update_pty test_protocol test_win32 orvan-fwupdate \
	  orvan-fwimage orvan-devsim
	TSAN_OPTIONS="halt_on_error=1" QT_QPA_PLATFORM=offscreen scripts/run-ctest.sh build-tsan \
	  -j $(JOBS) $(CTEST_ARGS) -L '^(serial|sim|device|update|protocol|win32)$$'

# The fuzzers' build, also CI's clang Release build: the core, the programs and the benchmark
# (the tests and the dialog get clang in test-asan).
fuzz-build:
	@scripts/install-deps.sh core fuzz
	cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++ $(WERROR) \
	  -DORVAN_BUILD_FUZZERS=ON -DORVAN_BUILD_TESTS=OFF -DORVAN_BUILD_GUI=OFF
	cmake --build build-fuzz -j $(JOBS)

# The image fuzzer for FUZZ_SECONDS (default 60).
FUZZ_SECONDS ?= 60
fuzz: fuzz-build
	mkdir -p build-fuzz/corpus
	# Seeds: small well-formed images, so the fuzzer starts from trailers at the right places.
	build-fuzz/tools/orvan-fwimage sample -o build-fuzz/corpus/seed-all.bin --main-size 1 \
	  --sub-size 1 --gps-size 1 --sound-version 5 --sound-size 12
	build-fuzz/tools/orvan-fwimage sample -o build-fuzz/corpus/seed-model1.bin --model 1 \
	  --main-size 600 --sub-version 0 --gps-size 2
	build-fuzz/tools/orvan-fwimage sample -o build-fuzz/corpus/seed-none.bin --main-version 0 \
	  --sub-version 0 --gps-version 0 --sound-version 1 --sound-size 64
	build-fuzz/fuzz/image_check_fuzzer -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=512 -max_len=8192 build-fuzz/corpus

# The update fuzzer for FUZZ_SECONDS: the device's answers and their timing against the real
# update run, in memory on a fake clock. Seeds: the simulator's conversations, recorded anew.
# A finding leaves its input as build-fuzz/crash-* (replay: build-fuzz/fuzz/update_device_fuzzer FILE).
fuzz-device: fuzz-build
	mkdir -p build-fuzz/corpus-device
	# Earlier findings, kept in fuzz/replay/, first: each must run clean.
	build-fuzz/fuzz/update_device_fuzzer fuzz/replay/*
	build-fuzz/fuzz/record_device_seeds build-fuzz/corpus-device
	build-fuzz/fuzz/update_device_fuzzer -max_total_time=$(FUZZ_SECONDS) -rss_limit_mb=512 \
	  -malloc_limit_mb=256 -max_len=4096 -timeout=10 -print_final_stats=1 \
	  -artifact_prefix=build-fuzz/ build-fuzz/corpus-device

# The fault sweep: the real orvan-fwupdate against the simulator once per fault point of a clean
# update and fault kind, SWEEP_JOBS at once, each held to the rule "Update completed! only when
# every section sent arrived whole and every END was acknowledged; no hang, no crash".
SWEEP_JOBS ?= 12
fault-sweep: build
	$(BUILD)/tests/orvan-fault-sweep --fwupdate $(BUILD)/cli/orvan-fwupdate --jobs $(SWEEP_JOBS)

# Windows programs and tests, cross-compiled with MinGW-w64 and statically linked.
windows:
	@scripts/install-deps.sh core windows
	cmake -S . -B build-windows -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(WERROR) \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
	cmake --build build-windows -j $(JOBS)

# The Windows tests, an update of the device simulator from the command line and one from the
# dialog (real clicks on a virtual X server), under Wine in a fresh prefix.
test-windows: windows
	scripts/test-windows.sh build-windows $(BUILD)

# The same, keeping a picture of the Windows dialog after its update in docs/.
screenshot-windows: windows
	ORVAN_WINDOWS_SCREENSHOT=docs/screenshot-windows.png scripts/test-windows.sh build-windows $(BUILD)

# The three Windows programs and a read-me in dist/orvan-fwupdate-<version>-windows-x64.zip.
windows-dist: windows
	@scripts/install-deps.sh dist
	scripts/windows/make_dist.sh build-windows dist

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf build build-asan build-tsan build-fuzz build-windows dist
