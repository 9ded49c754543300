/* VarnLink: host-side debug link to ARM Cortex-M targets over a UART at 1 Mbaud.
 * Every entry point returns 0 on success and a negative code on failure.
 * On 32-bit Windows the entry points are cdecl and exported undecorated.
 *
 * Threads: the library starts none; every call runs to its end on the
 * caller's thread. Calls on different ports may run at once on different
 * threads; calls on one port must not overlap, except BreakFunc, which may
 * come from any thread at any time, and CloseUart (see there). SaveLog and
 * RegisterCall may be called from any thread.
 *
 * Console: every step is logged to standard output with a time stamp
 * ("HH:MM:SS:mmm    message") and flushed line by line. With SaveLog(1) the
 * lines of an open port also go to log/PORT(YYYY_MM_DD_HH).txt, under the
 * directory that was current when the library was loaded. */
#ifndef VARNLINK_H
#define VARNLINK_H

#include <stdint.h>

#if defined(_WIN32)
#define VARN_CALL __cdecl
#if defined(VARNLINK_BUILDING)
#define VARN_API __declspec(dllexport)
#else
#define VARN_API
#endif
#else
#define VARN_CALL
#if defined(VARNLINK_BUILDING)
#define VARN_API __attribute__((visibility("default")))
#else
#define VARN_API
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t PortHandle; /* -1: no port */

/* Result codes of the entry points. 0 is success everywhere; a negative value
 * means something different for each entry point, so each has its own names. */
enum {
    VARN_OK = 0,

    /* OpenUart, CloseUart, SetUartSignal */
    VARN_PORT_FAILED = -1, /* OpenUart: null argument or the device did not open;
                              CloseUart, SetUartSignal: the handle was -1 */

    /* BurnImg_Handle */
    VARN_BURN_BAD_ARGUMENT = -1,  /* handle -1 or image path null */
    VARN_BURN_NO_DEBUG_MODE = -2, /* the target did not enter debug mode */
    VARN_BURN_NO_PASS = -5,       /* no passing result within 502 polls */
    VARN_BURN_STOPPED = -6,       /* stopped by BreakFunc */

    /* GetUid_Handle */
    VARN_UID_NO_DEBUG_MODE = -1, /* handle -1, or the target did not enter debug mode */
    VARN_UID_READ_FAILED = -2,   /* the done flag never came, or the UID read failed */

    /* GetMemData_Handle */
    VARN_MEM_BAD_PORT = -1,      /* handle -1 */
    VARN_MEM_BAD_ADDRESS = -2,   /* address in 0x60000000 to 0x6FFFFFFF */
    VARN_MEM_NO_DEBUG_MODE = -3, /* the target did not enter debug mode */
    VARN_MEM_READ_FAILED = -4,   /* the memory read failed */

    /* FlashErase_Handle */
    VARN_FLASH_NOT_SUPPORTED = -4 /* always: the chip has no flash */
};
/* The callback of RegisterCall; it returns what RegisterCall returns. */
typedef int32_t(VARN_CALL *VarnTextCallback)(const char *text);

/* Opens the serial port portName at 1000000 baud, 8N1, DTR and RTS cleared,
 * and stores its handle in *handle (-1 on failure). On Linux a name holding
 * '/' is a device path and any other name is looked up under /dev; on Windows
 * a four-character name (COM3) is its own device path and longer ones get
 * "\\.\" in front (COM10). The port is opened for this process alone. Up to
 * ten open ports are registered under their names for log lines, log files
 * and BreakFunc; more still open and work, without these.
 * VARN_OK; VARN_PORT_FAILED: portName or handle null, or the device did not
 * open (absent, not a serial device, or in use). Does not block. */
VARN_API int32_t VARN_CALL OpenUart(const char *portName, PortHandle *handle);

/* Closes a port opened by OpenUart and frees its registration.
 * Called on another thread while a call runs on the port, it does not wait
 * for that call: the call finds the port gone and fails at once with its own
 * failure code (BurnImg_Handle VARN_BURN_NO_PASS, or VARN_BURN_NO_DEBUG_MODE
 * before the target answered; a fixed pause already begun, at most 2 s, runs
 * out first), and the device itself is closed when the call returns; until
 * then the handle is not given to another port.
 * VARN_OK (also for a port that was not registered); VARN_PORT_FAILED: handle
 * was -1. Does not block. */
VARN_API int32_t VARN_CALL CloseUart(PortHandle handle);

/* Sets the modem lines: dtr and rts each 0 clear the line, 1 set it, any
 * other value leaves it as it is; DTR is handled first.
 * VARN_OK; VARN_PORT_FAILED: handle was -1. Does not block. */
VARN_API int32_t VARN_CALL SetUartSignal(PortHandle handle, int32_t dtr, int32_t rts);

/* Asks a burn on handle to stop; meant to be called from another thread
 * while BurnImg_Handle runs. The request stays until the port is closed, so
 * a later BurnImg_Handle on the same handle stops at its first poll. A handle
 * that is not registered (or -1) is left alone. Does not block. */
VARN_API void VARN_CALL BreakFunc(PortHandle handle);

/* Switches the per-port log files on (any value but 0) or off (0, the state
 * at load). Its own line goes to the console only. Does not block. */
VARN_API void VARN_CALL SaveLog(int32_t enable);

/* Keeps callback and calls it once, on the calling thread, with the text
 * "HAHAHA\n"; returns what callback returns. No log output goes through the
 * callback. */
VARN_API int32_t VARN_CALL RegisterCall(VarnTextCallback callback);

/* Burns the RAM image in the file imagePath: switches the target into debug
 * mode, halts and resets it with a reset vector catch, writes the image to
 * the 4 KiB page of its entry address (word 1 of the file; word 0 is the
 * initial MSP), sets PC and MSP, lets it run, then sends "get_result\r" until
 * the image answers "algo_result:PASS" with "OK".
 * VARN_OK: the image passed; VARN_BURN_BAD_ARGUMENT: handle -1 or imagePath
 * null; VARN_BURN_NO_DEBUG_MODE: the target did not answer the enter-debug
 * message; VARN_BURN_NO_PASS: no pass within 502 polls, or the port was lost
 * (a missing or unreadable image file is not an error of its own: the burn
 * goes on without it, and a failed block write shows in the log);
 * VARN_BURN_STOPPED: BreakFunc was called on the port.
 * Blocks: fixed pauses of about 7.7 s, the link exchanges of the sequence
 * (each 1 s at most, an image block 2 s with its one retry), then up to 502
 * polls of up to 2 s each, about 17 minutes in the worst case. A stop is seen
 * within about 10 ms once polling has begun. */
VARN_API int32_t VARN_CALL BurnImg_Handle(PortHandle handle, const char *imagePath);

/* Reads the chip's 16-byte unique ID into uid, which must hold 16 bytes.
 * VARN_OK; VARN_UID_NO_DEBUG_MODE: handle -1, or the target did not enter
 * debug mode; VARN_UID_READ_FAILED: the ID's done flag was not set within 10
 * reads, or the ID read failed (uid may then be partly written).
 * Blocks for some 0.2 s on a healthy line; up to about 30 s when every
 * exchange runs into its time-out. */
VARN_API int32_t VARN_CALL GetUid_Handle(PortHandle handle, uint8_t *uid); /* 16 bytes */

/* Reads length bytes of target memory from address into buffer. The library
 * writes the length rounded up to whole words (length 5 writes 8 bytes), so
 * buffer must hold that many. Addresses 0x10000000 to 0x1FFFFFFF are read
 * through their debug window at 0x60000000.
 * VARN_OK; VARN_MEM_BAD_PORT: handle -1; VARN_MEM_BAD_ADDRESS: address in
 * 0x60000000 to 0x6FFFFFFF (nothing is sent); VARN_MEM_NO_DEBUG_MODE: the
 * target did not enter debug mode; VARN_MEM_READ_FAILED: the read failed
 * (buffer may then be partly written).
 * Blocks: up to 0.5 s for debug mode, then per transfer of n bytes (at most
 * 65532 each) up to twice (n / 51200 + 1) s plus 0.1 s; a healthy line reads
 * close to its 100000 bytes/s (65532 bytes in about 0.7 s). */
VARN_API int32_t VARN_CALL GetMemData_Handle(PortHandle handle, uint32_t address, uint32_t length, uint8_t *buffer);

/* Refuses: the chip has no flash. Sends nothing, uses neither address nor
 * length, accepts any handle (also -1). Always VARN_FLASH_NOT_SUPPORTED.
 * Does not block. */
VARN_API int32_t VARN_CALL FlashErase_Handle(PortHandle handle, uint32_t address, uint32_t length);

#ifdef __cplusplus
}
#endif

#endif /* VARNLINK_H */
