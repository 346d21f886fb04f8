# Entry points; the work is done by the scripts under scripts/.
#   make serve   set up the machine, build, run `tovik serve` on the host's libvirt
#   make test    set up the machine, build, build the test guests, run every suite
#   make bench   build the benchmarks of bench/ (bench/run builds them and runs them)
#   make deb     set up the machine, build, tovik_<version>_amd64.deb (checked by lintian)
BUILD ?= build
ARGS ?=

.PHONY: setup web build bench serve guests test lint test-sanitize test-tsan fuzz clean deb man test-package

setup:
	bash scripts/setup.sh

web:
	bash scripts/build-web.sh

build: setup
	BUILD=$(BUILD) bash scripts/build.sh

# The benchmarks are not part of the tree's default build.
bench: build
	cmake --build $(BUILD) --target bench_targets -j $${JOBS:-$$(nproc)}

serve: build
	./$(BUILD)/tovik serve $(ARGS)

guests: setup
	bash scripts/build-tiny-guest.sh
	bash scripts/build-debian-guest.sh

test: build guests
	BUILD=$(BUILD) bash scripts/run-tests.sh

lint:
	bash scripts/lint.sh

# The Debian package from debian/, through the CMake tree (a release build
# already in build/ is used as it is).
deb: setup
	bash scripts/build-deb.sh

# The manual page tovik.1, generated from the command tree.
man: setup
	BUILD=$(BUILD) bash scripts/build.sh
	cmake --build $(BUILD) --target man

# Builds the package, installs it on this machine, checks it, removes it again.
test-package: deb
	bash scripts/test-package.sh

# The unit, libvirt and server suites once more under AddressSanitizer and UBSan;
# only what those suites run is built.
test-sanitize: setup
	BUILD=build-sanitize CMAKE_ARGS="-DCMAKE_BUILD_TYPE=Debug -DTOVIK_SANITIZE=ON -DTOVIK_BENCH=OFF -DTOVIK_SYSTEM_TESTS=OFF" TARGETS=fast_suite_targets bash scripts/build.sh
	# Full stacks on allocation, so leak suppressions match libvirt's own frames.
	ASAN_OPTIONS=fast_unwind_on_malloc=0 LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp BUILD=build-sanitize LABELS="unit|libvirt|server" bash scripts/run-tests.sh

# The unit, libvirt and server suites under ThreadSanitizer (not part of CI).
# A report fails its test (exit 66), also from a `tovik` child the test runs;
# tests/tsan.supp names the reports inside libvirt that are not ours; glib's
# slice allocator hands blocks between threads in ways TSan cannot follow, so
# it is switched to plain malloc.
test-tsan: setup
	BUILD=build-tsan CMAKE_ARGS="-DTOVIK_TSAN=ON -DTOVIK_BENCH=OFF -DTOVIK_SYSTEM_TESTS=OFF" bash scripts/build.sh
	G_SLICE=always-malloc TSAN_OPTIONS="suppressions=$(CURDIR)/tests/tsan.supp second_deadlock_stack=1" BUILD=build-tsan LABELS="unit|libvirt|server" bash scripts/run-tests.sh

# The libFuzzer targets of fuzz/ (clang, build-fuzz/), each run FUZZ_SECONDS from its seeds.
FUZZ_SECONDS ?= 15
fuzz: setup
	bash scripts/fuzz.sh $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) build-sanitize build-tsan build-fuzz web/out
