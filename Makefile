# The README's commands. Each installs the Debian packages its purpose needs
# (tools/setup.sh), configures and builds, with warnings as errors:
#   make                         kez only (build/release/kez)
#   make run [ARGS=script.kez]   the same, then runs it
#   make test                    the GCC Release build and the Clang sanitizer
#                                build (kez, unit tests, fuzzers), every test
#   make bench [BENCH=name]      the benchmarks beside their peers
#   make install [PREFIX=dir]    installs kez, stripped, into PREFIX/bin
#   make uninstall               removes what the last install installed
# Build directories: build/release (GCC, Release with debug information,
# optimised with the counts of a training run), build/profile (the same,
# instrumented: it runs the training, tools/pgo-train.sh, packs the boot
# pool for the release build, and holds the unit tests of the optimised
# code), build/asan (Clang, ASan, UBSan and the fuzzers' coverage: kez, the
# unit tests and the fuzz targets, each source compiled once for all three).

JOBS ?= $(shell nproc)
PREFIX ?= /usr/local
CMAKE_FLAGS = -G Ninja -DKEZ_WERROR=ON
# How often the stress run moves every buffer (in allocations).
STRESS ?= 97

# The blocks of a function laid out in the order they are reached, without
# duplicating tails to lengthen straight runs, and the rarely run blocks kept
# inside their function rather than split into a far cold section: the
# evaluator's two hot routines come out smaller, and fib runs about 2 %
# faster in repeated side-by-side timings, the other loops unchanged.
LAYOUT = -freorder-blocks-algorithm=simple -fno-reorder-blocks-and-partition
RELEASE_FLAGS = -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O3 $(LAYOUT) -DNDEBUG -g"
# The instrumented build: the release build's optimisation, which its counts
# must match, without the debug information, which changes no code.
PROFILE_FLAGS = -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O3 $(LAYOUT) -DNDEBUG" \
                -DBUILD_TESTING=ON -DKEZ_PROFILE_GENERATE=$(CURDIR)/build/profile/counts
# The counts of the training run, which tools/pgo-train.sh keeps; the
# release build links kez alone, from the pool the instrumented packer made.
TRAINED = $(CURDIR)/build/profile/trained
RELEASE_USE = -DKEZ_PROFILE_USE=$(TRAINED) -DKEZ_POOL_PACKER=$(CURDIR)/build/profile/kez-pool
# One sanitizer build serves the tests and the fuzzers (libFuzzer needs
# Clang): every object carries the fuzzers' coverage instrumentation too.
# Line tables are all a sanitizer's report needs for its files and lines;
# full debug information only makes the build longer.
ASAN_FLAGS = -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug -DKEZ_SANITIZE=ON \
             -DCMAKE_CXX_FLAGS_DEBUG="-O1 -gline-tables-only" -DKEZ_FUZZ=ON -DBUILD_TESTING=ON

# Configuring again is quick and picks up packages installed since.
configure = cmake -S . -B build/$(1) $(CMAKE_FLAGS) $(2) >/dev/null

.PHONY: all run test build build-kez build-profile build-asan build-fuzz setup setup-test setup-bench \
        bench install uninstall clean

all: build-kez

setup:
	@bash tools/setup.sh build

setup-test:
	@bash tools/setup.sh build test

setup-bench:
	@bash tools/setup.sh build bench

# The instrumented kez and its training run, whose counts the release build
# is compiled with (the run is skipped while the counts are current). An
# object keeps the counts it was compiled with until its source changes:
# remove build/release to compile everything with new ones.
build-profile: setup
	@$(call configure,profile,$(PROFILE_FLAGS))
	@ninja -C build/profile -j $(JOBS) kez
	@bash tools/pgo-train.sh build/profile

build-kez: setup build-profile
	@$(call configure,release,$(RELEASE_FLAGS) $(RELEASE_USE))
	@ninja -C build/release -j $(JOBS) kez

build: setup-test build-profile
	@ninja -C build/profile -j $(JOBS) kez-unit
	@$(call configure,release,$(RELEASE_FLAGS) $(RELEASE_USE))
	@ninja -C build/release -j $(JOBS) kez bench-objects

# (A build/asan configured with another compiler is made again.)
build-asan: setup-test
	@grep -qs 'CMAKE_CXX_COMPILER:.*clang' build/asan/CMakeCache.txt || rm -rf build/asan
	@$(call configure,asan,$(ASAN_FLAGS))
	@ninja -C build/asan -j $(JOBS) kez kez-unit

build-fuzz: build-asan
	@ninja -C build/asan -j $(JOBS)

run: build-kez
	@./build/release/kez $(ARGS)

test: build build-fuzz
	@bash tests/run-all.sh $(STRESS)

bench: setup-bench build-kez
	@bash bench/run.sh $(BENCH)

# The installed program without its debug information (a fifth of the size).
# CMake lists what it installed in the build directory, which uninstall reads.
install: build-kez
	@cmake --install build/release --prefix "$(PREFIX)" --strip

uninstall:
	@test -f build/release/install_manifest.txt || \
	  { echo "uninstall: nothing installed from this build (no build/release/install_manifest.txt)" >&2; exit 1; }
	@xargs -d '\n' rm -fv < build/release/install_manifest.txt
	@rm build/release/install_manifest.txt

clean:
	rm -rf build
