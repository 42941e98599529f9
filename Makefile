# Set-up and everyday commands. `make run` and `make test` work on a fresh Debian 12 machine: they
# install what the build needs (once, only when something is missing) and build in build/.
BUILD     ?= build
JOBS      ?= $(shell nproc)
SANITIZE  ?= 0
ifeq ($(SANITIZE),1)
  BUILD := build-sanitize
  CMAKE_FLAGS += -DNOLK_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
else
  CMAKE_FLAGS += -DCMAKE_BUILD_TYPE=RelWithDebInfo
endif

PACKAGES = cmake ninja-build g++ make libgtest-dev libgmock-dev libbenchmark-dev libsqlite3-dev \
           qt6-base-dev qt6-charts-dev libqt6opengl6-dev qt6-svg-dev librsvg2-bin imagemagick ghostscript libgl-dev zlib1g-dev \
           pspp python3-xlrd python3-xlwt python3-dbfread python3-pandas libreadstat-dev sqlite3 xvfb xauth locales \
           qt6-qpa-plugins openbox xdotool libxcb1-dev libssl-dev libxxhash-dev libreoffice-calc-nogui \
           libcpp-httplib-dev nlohmann-json3-dev libsodium-dev libjs-chart.js
# The pages' tests in a real browser.
PACKAGES += chromium chromium-driver python3-selenium

FUZZ_SECONDS ?= 60
FUZZ_PACKAGES = clang libclang-rt-14-dev

.PHONY: all deps configure build run web test test-damage bench fuzz clean

all: build

deps:
	@missing=""; for p in $(PACKAGES); do \
	  dpkg-query -W -f='$${Status}' $$p 2>/dev/null | grep -q "install ok installed" || missing="$$missing $$p"; \
	done; \
	if [ -n "$$missing" ]; then \
	  echo "Installing:$$missing"; \
	  SUDO=""; [ "$$(id -u)" = 0 ] || SUDO=sudo; \
	  $$SUDO apt-get update -qq && DEBIAN_FRONTEND=noninteractive $$SUDO apt-get install -y -qq --no-install-recommends $$missing; \
	fi

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) $(EXTRA_CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@bash tools/run-demo.sh $(BUILD)

# The web front-end on the demo set, at http://127.0.0.1:8080/ (NOLKWEB_PORT=n for another port).
web: build
	@bash web/run-demo.sh $(BUILD)

test: build
	@cd $(BUILD) && QT_QPA_PLATFORM=offscreen LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp ctest --output-on-failure -j $(JOBS)

# The damage and robustness tests of the C components (ctest label `damage`) under AddressSanitizer
# and UBSan, in a small build of only those programs and what they link; CI runs it after `test`.
test-damage: deps
	@cmake -S . -B build-damage -G Ninja -DNOLK_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug -DNOLK_ONLY_LABEL=damage >/dev/null
	@cmake --build build-damage -j $(JOBS) --target tests_damage
	@cd build-damage && ctest -L damage --output-on-failure -j $(JOBS)

bench: deps
	@cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DNOLK_BENCH=ON >/dev/null
	@cmake --build build-bench -j $(JOBS)
	@for b in build-bench/bin/bench_*; do [ -x "$$b" ] && echo "== $$b" && "$$b"; done; true

# libFuzzer targets (clang, in build-fuzz/), each run for FUZZ_SECONDS; not part of CI.
fuzz: deps
	@$(MAKE) --no-print-directory deps PACKAGES="$(FUZZ_PACKAGES)"
	@cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
	  -DCMAKE_CXX_COMPILER=clang++ -DNOLK_FUZZ=ON >/dev/null
	@cmake --build build-fuzz -j $(JOBS) --target fuzz_all
	@bash fuzz/run.sh build-fuzz $(FUZZ_SECONDS) $(FUZZ_TARGETS)

clean:
	rm -rf build build-sanitize build-bench build-damage build-fuzz
