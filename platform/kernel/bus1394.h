// The IEEE 1394 bus driver's interface: request blocks sent down as internal device-control
// requests with IOCTL_1394_CLASS (the block in the stack location's Argument1).
//
// The kernel layer's bus answers them for a board whose machine description says
// "bus": "1394": asynchronous reads and writes reach the board model's window 0, at the
// low 32 bits of the destination offset; data travel in host byte order.
#pragma once

#include "kernel/ntkernel.h"

#define IOCTL_1394_CLASS CTL_CODE(FILE_DEVICE_UNKNOWN, 0x87, METHOD_IN_DIRECT, FILE_ANY_ACCESS)

#define REQUEST_ASYNC_READ 2
#define REQUEST_ASYNC_WRITE 3
#define REQUEST_GET_GENERATION_COUNT 24
#define REQUEST_GET_ADDR_FROM_DEVICE_OBJECT 27

#define USE_LOCAL_NODE 1  // Get1394AddressFromDeviceObject.fulFlags: the host's own node

#define STATUS_INVALID_GENERATION NTSTATUS_CODE(0xC0000262u)

typedef struct _NODE_ADDRESS {
    USHORT NA_Node_Number : 6;
    USHORT NA_Bus_Number : 10;
} NODE_ADDRESS, *PNODE_ADDRESS;

typedef struct _ADDRESS_OFFSET {
    USHORT Off_High;
    ULONG Off_Low;
} ADDRESS_OFFSET, *PADDRESS_OFFSET;

typedef struct _IO_ADDRESS {
    NODE_ADDRESS IA_Destination_ID;
    ADDRESS_OFFSET IA_Destination_Offset;
} IO_ADDRESS, *PIO_ADDRESS;

typedef struct _IRB {
    ULONG FunctionNumber;
    ULONG Flags;
    ULONG_PTR BusReserved[4];
    ULONG_PTR PortReserved[16];
    union {
        struct {
            ULONG GenerationCount;
        } GetGenerationCount;
        struct {
            ULONG fulFlags;
            ULONG Reserved;
            NODE_ADDRESS NodeAddress;
        } Get1394AddressFromDeviceObject;
        struct {
            IO_ADDRESS DestinationAddress;
            ULONG nNumberOfBytesToRead;
            ULONG nBlockSize;
            ULONG fulFlags;
            PMDL Mdl;
            ULONG ulGeneration;
            UCHAR chPriority;
            UCHAR nSpeed;
            UCHAR tCode;
            UCHAR Reserved;
            ULONG ElapsedTime;
        } AsyncRead;
        struct {
            IO_ADDRESS DestinationAddress;
            ULONG nNumberOfBytesToWrite;
            ULONG nBlockSize;
            ULONG fulFlags;
            PMDL Mdl;
            ULONG ulGeneration;
            UCHAR chPriority;
            UCHAR nSpeed;
            UCHAR tCode;
            UCHAR Reserved;
            ULONG ElapsedTime;
        } AsyncWrite;
        ULONG_PTR Space[24];
    } u;
} IRB, *PIRB;
