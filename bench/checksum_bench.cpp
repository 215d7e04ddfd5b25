// The start-up checksum of the executable: CRC-64 over memory, and the
// checksum of a file as large as the terminal's executable (512-byte blocks,
// each with its own CRC, summed).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/crc64.h"

namespace {

void BM_Crc64(benchmark::State& state) {
  std::string data(static_cast<std::size_t>(state.range(0)), '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + 7);
  for (auto _ : state) benchmark::DoNotOptimize(Crc64(data.data(), data.size()));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Crc64)->Arg(512)->Arg(1 << 20);

void BM_ExecutableChecksum(benchmark::State& state) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() /
      ("checksum_bench_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  const std::size_t size = 11u << 20;  // about the size of the terminal's executable
  {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i * 131 + 7);
    std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
  }
  for (auto _ : state) benchmark::DoNotOptimize(ExecutableChecksum(path.string()));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
  std::filesystem::remove(path);
}
BENCHMARK(BM_ExecutableChecksum)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
