# Two set-up commands on a fresh Debian 12 machine: `make run` and `make test`.
NPROC := $(shell nproc)
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1

.PHONY: deps run build test bench tsan clean

deps:
	bash scripts/install-deps.sh

build: deps
	cmake --preset release
	cmake --build --preset release -j $(NPROC)

run: build
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then ./build/release/src/app/zelo-ai-agent; \
	else xvfb-run -a ./build/release/src/app/zelo-ai-agent; fi

# ctest runs one process per gtest suite; when one fails, the tests that
# failed in it are listed by name after ctest's own summary.
test: deps
	cmake --preset ci
	cmake --build --preset ci -j $(NPROC)
	ctest --preset ci -j $(NPROC) || { python3 .ci/failed_tests.py build/ci; exit 1; }

# Concurrency tests under ThreadSanitizer: the tests whose Suite.Test name
# holds "Concurrent" or "Thread" (the preset's ZELO_TEST_SELECT).
tsan: deps
	cmake --preset tsan
	cmake --build --preset tsan -j $(NPROC)
	ctest --preset tsan -j $(NPROC) || { python3 .ci/failed_tests.py build/tsan; exit 1; }

bench: deps
	cmake --preset bench
	cmake --build --preset bench -j $(NPROC)
	@for b in build/bench/bench/bench_*; do [ -f "$$b" ] && [ -x "$$b" ] || continue; echo "== $$b"; "$$b" || exit 1; done

clean:
	rm -rf build
