/* Opens PORT, reads the target's UID and 5 bytes of its RAM, is refused a flash erase,
 * closes the port and prints the UID. Exit status 0 only if every call gave the result expected. */
#include <stdio.h>

#include <VarnLink.h>

int main(int argc, char **argv)
{
    PortHandle port = -1;
    uint8_t uid[16];
    uint8_t memory[8]; /* 5 bytes are read as two whole words */
    int i;
    if (argc != 2) {
        fprintf(stderr, "usage: consumer PORT\n");
        return 2;
    }
    if (OpenUart(argv[1], &port) != VARN_OK)
        return 1;
    if (GetUid_Handle(port, uid) != VARN_OK || GetMemData_Handle(port, 0x20000000u, 5, memory) != VARN_OK ||
        FlashErase_Handle(port, 0x10060000u, 0x80) != VARN_FLASH_NOT_SUPPORTED) {
        CloseUart(port);
        return 1;
    }
    if (CloseUart(port) != VARN_OK)
        return 1;
    printf("consumer uid ");
    for (i = 0; i < 16; i++)
        printf("%02x", uid[i]);
    printf("\n");
    return 0;
}
