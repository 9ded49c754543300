/* VarnLink: host-side debug link to ARM Cortex-M targets over a UART at 1 Mbaud.
 * Every entry point returns 0 on success and a negative code on failure.
 * On 32-bit Windows the entry points are cdecl and exported undecorated. */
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
    VARN_BURN_BAD_ARGUMENT = -1, /* handle -1 or image path null */
    VARN_BURN_NO_DEBUG_MODE = -2, /* the target did not enter debug mode */
    VARN_BURN_NO_PASS = -5,      /* no passing result within 502 polls */
    VARN_BURN_STOPPED = -6,      /* stopped by BreakFunc */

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
typedef int32_t(VARN_CALL *VarnTextCallback)(const char *text);

VARN_API int32_t VARN_CALL OpenUart(const char *portName, PortHandle *handle);
VARN_API int32_t VARN_CALL CloseUart(PortHandle handle);
VARN_API int32_t VARN_CALL SetUartSignal(PortHandle handle, int32_t dtr, int32_t rts);
VARN_API void VARN_CALL BreakFunc(PortHandle handle);
VARN_API void VARN_CALL SaveLog(int32_t enable);
VARN_API int32_t VARN_CALL RegisterCall(VarnTextCallback callback);
VARN_API int32_t VARN_CALL BurnImg_Handle(PortHandle handle, const char *imagePath);
VARN_API int32_t VARN_CALL GetUid_Handle(PortHandle handle, uint8_t *uid); /* 16 bytes */
VARN_API int32_t VARN_CALL GetMemData_Handle(PortHandle handle, uint32_t address, uint32_t length,
                                             uint8_t *buffer);
VARN_API int32_t VARN_CALL FlashErase_Handle(PortHandle handle, uint32_t address, uint32_t length);

#ifdef __cplusplus
}
#endif

#endif /* VARNLINK_H */
