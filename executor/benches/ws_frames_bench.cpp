// The relay frame codec runs once per protocol message in each direction.
#include <benchmark/benchmark.h>

#include "executor/relay/ws_frames.hpp"

namespace ws_frames_bench {

using velto::crypto::Bytes;

void BM_EncodeRelayFrame(benchmark::State& state) {
  // Payload sizes of 48 bytes, 4 KiB and 1 MiB, every byte set to 0x5A.
  const Bytes payload(static_cast<std::size_t>(state.range(0)), 0x5A);
  for (auto _ : state) {
    // The header arguments 3 and 7 match the read benchmark's, so both time frames of the same
    // shape.
    Bytes frame = velto::executor::encode_relay_frame(3, 7, payload);
    benchmark::DoNotOptimize(frame.data());
  }
  // Throughput counts payload bytes only, not the frame header.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_EncodeRelayFrame)->Arg(48)->Arg(4096)->Arg(1 << 20);

void BM_ReadRelayFrame(benchmark::State& state) {
  // The frame is built once outside the loop, so only reading is timed.
  const Bytes frame = velto::executor::encode_relay_frame(3, 7, Bytes(static_cast<std::size_t>(state.range(0)), 0x5A));
  for (auto _ : state) {
    auto decoded = velto::executor::read_relay_frame(frame);
    benchmark::DoNotOptimize(decoded->payload.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_ReadRelayFrame)->Arg(48)->Arg(4096)->Arg(1 << 20);

void BM_DecodeRoomParties(benchmark::State& state) {
  velto::executor::RoomMap room;
  // Ids run from 1 to the argument. Each entry is filled with the id's low byte, which wraps, so
  // for 8192 parties id 256 is filled with 0.
  for (std::uint16_t i = 1; i <= state.range(0); ++i) room[i].fill(static_cast<std::uint8_t>(i));
  const Bytes payload = velto::executor::encode_room_parties(room);
  for (auto _ : state) {
    auto decoded = velto::executor::decode_room_parties_payload(payload);
    benchmark::DoNotOptimize(decoded->size());
  }
}
BENCHMARK(BM_DecodeRoomParties)->Arg(3)->Arg(8192);

}  // namespace ws_frames_bench
