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

test: deps
	cmake --preset ci
	cmake --build --preset ci -j $(NPROC)
	ctest --preset ci -j $(NPROC) --timeout 600

# Concurrency tests under ThreadSanitizer: test suites whose name holds
# "Concurrent" or "Thread".
tsan: deps
	cmake --preset tsan
	cmake --build --preset tsan -j $(NPROC)
	ctest --preset tsan -j $(NPROC) -R '(Concurrent|Thread)'

bench: deps
	cmake --preset bench
	cmake --build --preset bench -j $(NPROC)
	@for b in build/bench/bench/bench_*; do [ -x "$$b" ] || continue; echo "== $$b"; "$$b" || exit 1; done

clean:
	rm -rf build
