// The machine state is written as many small values; these measure that pattern and the
// object-free read back, so that growth and bounds checks stay cheap.
#include "core/AIIDictionary.h"
#include "core/AIIStream.h"

#include <vector>

#include <benchmark/benchmark.h>

namespace {

void WriteSmallValues(benchmark::State& state)
{
    const int count = int(state.range(0));
    for (auto _ : state) {
        AIIStream out;
        for (int i = 0; i < count; ++i)
            out.WriteInt32(i);
        benchmark::DoNotOptimize(out.GetPosition());
    }
    state.SetBytesProcessed(state.iterations() * count * 4);
}
BENCHMARK(WriteSmallValues)->Arg(1 << 10)->Arg(1 << 16)->Arg(1 << 20);

void ReadSmallValues(benchmark::State& state)
{
    const int count = int(state.range(0));
    AIIStream out;
    for (int i = 0; i < count; ++i)
        out.WriteInt32(i);
    std::vector<uint8_t> bytes = out.GetContents();
    for (auto _ : state) {
        AIIStream in(bytes.data(), int(bytes.size()));
        int64_t sum = 0;
        for (int i = 0; i < count; ++i)
            sum += in.ReadInt32();
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(state.iterations() * count * 4);
}
BENCHMARK(ReadSmallValues)->Arg(1 << 16);

void WriteReadDoubles(benchmark::State& state)
{
    for (auto _ : state) {
        AIIStream out;
        for (int i = 0; i < 1000; ++i)
            out.WriteDouble(i * 0.001);
        std::vector<uint8_t> bytes = out.GetContents();
        AIIStream in(bytes.data(), int(bytes.size()));
        double sum = 0;
        for (int i = 0; i < 1000; ++i)
            sum += in.ReadDouble();
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(WriteReadDoubles);

void DictionaryRoundTrip(benchmark::State& state)
{
    AIIDictionary options;
    for (int i = 0; i < 16; ++i)
        options.SetInt("Option" + std::to_string(i), i * 37);
    for (auto _ : state) {
        AIIStream out;
        options.Serialize(out);
        std::vector<uint8_t> bytes = out.GetContents();
        AIIStream in(bytes.data(), int(bytes.size()));
        AIIDictionary back;
        back.Deserialize(in);
        benchmark::DoNotOptimize(back);
    }
}
BENCHMARK(DictionaryRoundTrip);

} // namespace
