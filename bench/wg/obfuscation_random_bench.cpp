// The randomness one AmneziaWG transport packet needs (an S4 prefix and an H4 type draw), from OpenSSL's
// DRBG as every packet once took it and from the per-thread keystream, on one thread and on several.
#include <benchmark/benchmark.h>

#include <array>

#include "wg/keystream_random.hpp"
#include "wg/random.hpp"

namespace {

using namespace velmo::wg;

constexpr size_t prefix = 16;
constexpr uint32_t typeLow = 2520304050, typeHigh = 2520309999;

void perPacketFromDrbg(benchmark::State& state) {
  std::array<uint8_t, prefix> bytes;
  for (auto _ : state) {
    randomFill(bytes);
    benchmark::DoNotOptimize(randomBetween(typeLow, typeHigh));
    benchmark::DoNotOptimize(bytes);
  }
}

void perPacketFromKeystream(benchmark::State& state) {
  std::array<uint8_t, prefix> bytes;
  for (auto _ : state) {
    obfuscationFill(bytes);
    benchmark::DoNotOptimize(obfuscationBetween(typeLow, typeHigh));
    benchmark::DoNotOptimize(bytes);
  }
}

BENCHMARK(perPacketFromDrbg)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(perPacketFromKeystream)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
