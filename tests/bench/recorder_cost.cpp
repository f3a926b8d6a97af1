// What the recording library adds to an exchange: opens the unit through
// whatever SiUSBXp.dll stands beside it and times many exchanges as the
// program makes them (write, poll until a byte waits, read). Run it once
// beside the simulated unit alone and once beside the recording library
// with the simulated unit renamed SiUSBXp.vendor.dll; the medians' gap is
// the recording's cost.
//   recorder_cost.exe [exchanges]
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "device/command_set.h"
#include "device/device_library.h"
#include "update/firmware_image.h"
#include "tools/common/env_files/env_files.h"

int main(int argc, char** argv) {
  const int exchanges = argc > 1 ? std::atoi(argv[1]) : 8000;
  uint32_t count = 0;
  char serial[kDeviceStringBytes];
  UsbHandle handle = nullptr;
  if (CountDevices(&count) != kDeviceOk || count == 0 ||
      GetDeviceString(0, serial, kSerialStringSelector) != kDeviceOk ||
      OpenDevice(0, &handle) != kDeviceOk || FlushDevice(handle, 1, 1) != kDeviceOk) {
    std::printf("no unit to open\n");
    return 1;
  }
  // A block, then its pages, as the program sends them: each answered with
  // two bytes.
  uint8_t packet[kWritePageBytes] = {};
  std::vector<double> took;
  took.reserve(exchanges);
  const int perBlock = 1 + kPagesPerBlock;
  for (int i = 0; i < exchanges; ++i) {
    uint32_t length = kSetBlockIndexBytes;
    if (i % perBlock != 0) {
      std::memcpy(packet, kWritePageHeader, kWritePageHeaderBytes);
      std::memset(packet + kWritePageHeaderBytes, i & 0xFF, kWritePageBytes - kWritePageHeaderBytes);
      length = kWritePageBytes;
    } else {
      uint8_t block[kSetBlockIndexBytes];
      BuildSetBlockIndex(block, static_cast<uint8_t>((i / perBlock) % kImageBlocks));
      std::memcpy(packet, block, sizeof block);
    }
    const double start = NowUs();
    uint32_t sent = 0, waiting = 0, queueStatus = 0, got = 0;
    uint8_t reply[kCommandReplyBytes];
    if (WriteDevice(handle, packet, length, &sent, nullptr) != kDeviceOk) return 1;
    while (waiting == 0) {
      if (CheckRxQueue(handle, &waiting, &queueStatus) != kDeviceOk) return 1;
    }
    if (ReadDevice(handle, reply, kCommandReplyBytes, &got, nullptr) != kDeviceOk ||
        got != kCommandReplyBytes) return 1;
    took.push_back(NowUs() - start);
  }
  CloseDevice(handle);
  std::sort(took.begin(), took.end());
  std::printf("exchanges=%d median_us=%.2f p90_us=%.2f p99_us=%.2f max_us=%.2f\n", exchanges,
              took[took.size() / 2], took[took.size() * 9 / 10], took[took.size() * 99 / 100],
              took.back());
  return 0;
}
