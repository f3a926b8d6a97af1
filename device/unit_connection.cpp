#include "device/unit_connection.h"

#include <cstring>

#include "platform/platform.h"
#include "platform/status_output.h"

UsbHandle DeviceHandle = kNoDevice;

namespace {

const wchar_t kDeviceCaption[] = L" ";

void ReportDeviceFailure(const wchar_t* text) {
  ShowMessageBox(text, kDeviceCaption, MB_ICONWARNING);
}

// The library is given no buffer size, so a string that fills the buffer
// without a NUL must not be read past its end; it simply does not match.
bool IsUnitSerial(const uint8_t (&buffer)[kDeviceStringBytes]) {
  const void* nul = std::memchr(buffer, 0, sizeof buffer);
  if (nul == nullptr) return false;
  size_t length = static_cast<const uint8_t*>(nul) - buffer;
  return length == sizeof kUnitSerial - 1 && std::memcmp(buffer, kUnitSerial, length) == 0;
}

// Opening, flushing and the second string query report nothing themselves.
bool OpenAndFlush(uint32_t index) {
  uint8_t secondString[kDeviceStringBytes] = {};
  if (GetDeviceString(index, secondString, kSecondStringSelector) != kDeviceOk) return false;
  if (OpenDevice(index, &DeviceHandle) != kDeviceOk) return false;
  return FlushDevice(DeviceHandle, 1, 1) == kDeviceOk;
}

}  // namespace

void OpenUnit() {
  DeviceHandle = kNoDevice;

  uint32_t count = 0;
  if (CountDevices(&count) != kDeviceOk) count = 0;

  bool found = false;
  uint32_t index = 0;
  for (; index < count; ++index) {
    uint8_t serial[kDeviceStringBytes] = {};
    if (GetDeviceString(index, serial, kSerialStringSelector) != kDeviceOk) {
      ReportDeviceFailure(L"Error retrieving serial string!");
      continue;
    }
    if (IsUnitSerial(serial)) {
      found = true;
      break;
    }
  }
  if (!found) {
    ReportDeviceFailure(L"Usb device not connected!");
    return;
  }
  if (!OpenAndFlush(index)) CloseUnit();
}

void CloseUnit() {
  if (DeviceHandle != kNoDevice && CloseDevice(DeviceHandle) != kDeviceOk) {
    ReportDeviceFailure(L"Unable to close device handle!");
  }
  DeviceHandle = kNoDevice;
}

bool ExchangeCommand(const uint8_t* command, uint32_t commandLength, uint8_t* reply,
                     uint32_t replyLength) {
  uint32_t bytesRead = 0;
  return ExchangeCommand(command, commandLength, reply, replyLength, &bytesRead);
}

bool ExchangeCommand(const uint8_t* command, uint32_t commandLength, uint8_t* reply,
                     uint32_t replyLength, uint32_t* bytesRead) {
  *bytesRead = 0;
  if (DeviceHandle == kNoDevice) return false;

  uint32_t bytesSent = 0;
  if (WriteDevice(DeviceHandle, command, commandLength, &bytesSent, nullptr) != kDeviceOk) {
    ReportDeviceFailure(L"Error Sending Code");
    return false;
  }

  // The wait is a busy poll: the read starts as soon as a byte is there.
  uint32_t bytesWaiting = 0;
  uint32_t queueStatus = 0;
  bool queueCheckFailed = false;
  const uint32_t start = ReadTickCount();
  while (static_cast<uint32_t>(ReadTickCount() - start) < kReplyWaitMs) {
    if (CheckRxQueue(DeviceHandle, &bytesWaiting, &queueStatus) != kDeviceOk) {
      ReportDeviceFailure(L"Error Checking Queue");
      queueCheckFailed = true;
    }
    if (bytesWaiting >= 1) break;
  }
  if (queueCheckFailed || bytesWaiting == 0) return false;

  if (ReadDevice(DeviceHandle, reply, replyLength, bytesRead, nullptr) != kDeviceOk) {
    ReportDeviceFailure(L"Error Reading Data");
    return false;
  }
  if (*bytesRead != replyLength) {
    DrawStatusText(L"BytesRead not same as datalength                ", StatusRowTop);
  }
  return true;
}
