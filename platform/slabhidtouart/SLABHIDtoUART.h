// SPDX-License-Identifier: MIT
// The HID-to-UART bridge library's C interface, as this system uses it. On Linux the
// library is our own (over the stand-in HID layer); the declarations keep the bridge
// library's names, argument types and status codes.
#pragma once

#include "winapi.h"

#if defined(_WIN32)
#  define HID_TO_UART_API __declspec(dllimport)
#  define HID_TO_UART_CALL WINAPI
#elif defined(__GNUC__)
#  define HID_TO_UART_API __attribute__((visibility("default")))
#  define HID_TO_UART_CALL
#else
#  define HID_TO_UART_API
#  define HID_TO_UART_CALL
#endif

typedef void* HID_UART_DEVICE;
typedef int HID_UART_STATUS;

// Status codes
#define HID_UART_SUCCESS                0x00
#define HID_UART_DEVICE_NOT_FOUND       0x01
#define HID_UART_INVALID_HANDLE         0x02
#define HID_UART_INVALID_DEVICE_OBJECT  0x03
#define HID_UART_INVALID_PARAMETER      0x04
#define HID_UART_INVALID_REQUEST_LENGTH 0x05
#define HID_UART_READ_ERROR             0x10
#define HID_UART_WRITE_ERROR            0x11
#define HID_UART_READ_TIMED_OUT         0x12
#define HID_UART_WRITE_TIMED_OUT        0x13
#define HID_UART_DEVICE_IO_FAILED       0x14
#define HID_UART_DEVICE_ACCESS_ERROR    0x15
#define HID_UART_DEVICE_NOT_SUPPORTED   0x16
#define HID_UART_UNKNOWN_ERROR          0xFF

// HidUart_GetString / HidUart_GetOpenedString options
#define HID_UART_GET_VID_STR            0x01
#define HID_UART_GET_PID_STR            0x02
#define HID_UART_GET_PATH_STR           0x03
#define HID_UART_GET_SERIAL_STR         0x04
#define HID_UART_GET_MANUFACTURER_STR   0x05
#define HID_UART_GET_PRODUCT_STR        0x06

// Buffer size for every string call, terminating NUL included
#define HID_UART_DEVICE_STRLEN          260

// UART format codes
#define HID_UART_FIVE_DATA_BITS         0x00
#define HID_UART_SIX_DATA_BITS          0x01
#define HID_UART_SEVEN_DATA_BITS        0x02
#define HID_UART_EIGHT_DATA_BITS        0x03

#define HID_UART_NO_PARITY              0x00
#define HID_UART_ODD_PARITY             0x01
#define HID_UART_EVEN_PARITY            0x02
#define HID_UART_MARK_PARITY            0x03
#define HID_UART_SPACE_PARITY           0x04

#define HID_UART_SHORT_STOP_BIT         0x00
#define HID_UART_LONG_STOP_BIT          0x01

#define HID_UART_NO_FLOW_CONTROL        0x00
#define HID_UART_RTS_CTS_FLOW_CONTROL   0x01

// HidUart_GetUartStatus error bits
#define HID_UART_PARITY_ERROR           0x01
#define HID_UART_OVERRUN_ERROR          0x02

// HidUart_GetUartStatus line break states
#define HID_UART_LINE_BREAK_INACTIVE    0x00
#define HID_UART_LINE_BREAK_ACTIVE      0x01

// Limits
#define HID_UART_MIN_BAUD_RATE          300
#define HID_UART_MAX_BAUD_RATE          1000000
#define HID_UART_MAX_READ_SIZE          32768
#define HID_UART_MAX_WRITE_SIZE         4096

#ifdef __cplusplus
extern "C" {
#endif

HID_TO_UART_API HID_UART_STATUS HID_TO_UART_CALL HidUart_GetNumDevices(DWORD* numDevices, WORD vid, WORD pid);
HID_TO_UART_API HID_UART_STATUS HID_TO_UART_CALL HidUart_GetString(DWORD deviceNum, WORD vid, WORD pid, char* deviceString, DWORD options);
HID_TO_UART_API HID_UART_STATUS HID_TO_UART_CALL HidUart_GetOpenedString(HID_UART_DEVICE device, char* deviceString, DWORD options);
HID_TO_UART_API HID_UART_STATUS HID_TO_UART_CALL HidUart_GetIndexedString(DWORD deviceNum, WORD vid, WORD pid, DWORD stringIndex, char* deviceString);
HID_TO_UART_API HID_UART_STATUS HID_TO_UART_CALL HidUart_GetAttributes(DWORD deviceNum, WORD vid, WORD pid, WORD* deviceVid, WORD* devicePid, WORD* deviceReleaseNumber);
HID_TO_UART_API HID_UART_STATUS HID_TO_UART_CALL HidUart_GetOpenedAttributes(HID_UART_DEVICE device, WORD* deviceVid, WORD* devicePid, WORD* deviceReleaseNumber);
HID_TO_UART_API HID_UART_STATUS HID_TO_UART_CALL HidUart_Open(HID_UART_DEVICE* device, DWORD deviceNum, WORD vid, WORD pid);
HID_TO_UART_API HID_UART_STATUS HID_TO_UART_CALL HidUart_Close(HID_UART_DEVICE device);
HID_TO_UART_API HID_UART_STATUS HID_TO_UART_CALL HidUart_IsOpened(HID_UART_DEVICE device, BOOL* opened);
HID_TO_UART_API HID_UART_STATUS HID_TO_UART_CALL HidUart_SetUartEnable(HID_UART_DEVICE device, BOOL enable);
HID_TO_UART_API HID_UART_STATUS HID_TO_UART_CALL HidUart_GetUartEnable(HID_UART_DEVICE device, BOOL* enable);
// A time-out returns HID_UART_READ_TIMED_OUT with *numBytesRead the bytes that did arrive.
HID_TO_UART_API HID_UART_STATUS HID_TO_UART_CALL HidUart_Read(HID_UART_DEVICE device, BYTE* buffer, DWORD numBytesToRead, DWORD* numBytesRead);
HID_TO_UART_API HID_UART_STATUS HID_TO_UART_CALL HidUart_Write(HID_UART_DEVICE device, BYTE* buffer, DWORD numBytesToWrite, DWORD* numBytesWritten);
HID_TO_UART_API HID_UART_STATUS HID_TO_UART_CALL HidUart_FlushBuffers(HID_UART_DEVICE device, BOOL flushTransmit, BOOL flushReceive);
HID_TO_UART_API HID_UART_STATUS HID_TO_UART_CALL HidUart_CancelIo(HID_UART_DEVICE device);
// Milliseconds; a read time-out of 0 returns at once with what has arrived.
HID_TO_UART_API HID_UART_STATUS HID_TO_UART_CALL HidUart_SetTimeouts(HID_UART_DEVICE device, DWORD readTimeout, DWORD writeTimeout);
HID_TO_UART_API HID_UART_STATUS HID_TO_UART_CALL HidUart_GetTimeouts(HID_UART_DEVICE device, DWORD* readTimeout, DWORD* writeTimeout);
HID_TO_UART_API HID_UART_STATUS HID_TO_UART_CALL HidUart_GetUartStatus(HID_UART_DEVICE device, WORD* transmitFifoSize, WORD* receiveFifoSize, BYTE* errorStatus, BYTE* lineBreakStatus);
HID_TO_UART_API HID_UART_STATUS HID_TO_UART_CALL HidUart_SetUartConfig(HID_UART_DEVICE device, DWORD baudRate, BYTE dataBits, BYTE parity, BYTE stopBits, BYTE flowControl);
HID_TO_UART_API HID_UART_STATUS HID_TO_UART_CALL HidUart_GetUartConfig(HID_UART_DEVICE device, DWORD* baudRate, BYTE* dataBits, BYTE* parity, BYTE* stopBits, BYTE* flowControl);
HID_TO_UART_API HID_UART_STATUS HID_TO_UART_CALL HidUart_StartBreak(HID_UART_DEVICE device, BYTE duration);
HID_TO_UART_API HID_UART_STATUS HID_TO_UART_CALL HidUart_StopBreak(HID_UART_DEVICE device);
HID_TO_UART_API HID_UART_STATUS HID_TO_UART_CALL HidUart_Reset(HID_UART_DEVICE device);
HID_TO_UART_API HID_UART_STATUS HID_TO_UART_CALL HidUart_ReadLatch(HID_UART_DEVICE device, WORD* latchValue);
HID_TO_UART_API HID_UART_STATUS HID_TO_UART_CALL HidUart_WriteLatch(HID_UART_DEVICE device, WORD latchValue, WORD latchMask);
HID_TO_UART_API HID_UART_STATUS HID_TO_UART_CALL HidUart_GetPartNumber_T(HID_UART_DEVICE device, BYTE* partNumber, BYTE* version);
HID_TO_UART_API HID_UART_STATUS HID_TO_UART_CALL HidUart_GetLibraryVersion(BYTE* major, BYTE* minor, BOOL* release);
HID_TO_UART_API HID_UART_STATUS HID_TO_UART_CALL HidUart_GetHidLibraryVersion(BYTE* major, BYTE* minor, BOOL* release);
HID_TO_UART_API HID_UART_STATUS HID_TO_UART_CALL HidUart_GetHidGuid(void* guid);

#ifdef __cplusplus
}
#endif
