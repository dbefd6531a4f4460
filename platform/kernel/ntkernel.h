// The Windows kernel as the board driver sees it: types, constants and routines of the
// I/O manager, the Plug and Play and power managers, the executive, the kernel and the
// hardware abstraction layer.
//
// Integers have their 32-bit Windows widths (ULONG is 32 bits). Wide strings are UTF-16
// (char16_t, u"" literals); the ANSI code page is UTF-8.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "win32/win32.h"

// Routines marked with this get default symbol visibility, so they are exported from the shared
// library that implements them. NTAPI, IN, OUT and OPTIONAL expand to nothing and only annotate
// declarations.
#define NTKERNELAPI QV_EXTERN_C __attribute__((visibility("default")))
#define NTAPI
#define IN
#define OUT
#define OPTIONAL
#define VOID void

typedef uint8_t UCHAR;
typedef UCHAR* PUCHAR;
typedef USHORT* PUSHORT;
typedef ULONG* PULONG;
typedef int8_t CCHAR;
typedef int16_t CSHORT;
typedef CHAR* PCHAR;
typedef CHAR* PSTR;
typedef const CHAR* PCSTR;
typedef WCHAR* PWCHAR;
typedef WCHAR* PWSTR;
typedef const WCHAR* PCWSTR;
typedef BOOLEAN* PBOOLEAN;
typedef ULONG_PTR* PULONG_PTR;
// NTSTATUS is signed 32-bit: success and informational codes are non-negative, and warning and
// error codes are negative, which is all NT_SUCCESS tests.
typedef int32_t NTSTATUS;
// An IRQL fits in a byte; the levels below run from 0 to 31.
typedef UCHAR KIRQL;
typedef KIRQL* PKIRQL;
typedef CCHAR KPROCESSOR_MODE;
typedef ULONG ACCESS_MASK;
// A spin lock is a pointer-sized integer, so it can sit inside any structure, as the one in
// KDEVICE_QUEUE does.
typedef ULONG_PTR KSPIN_LOCK;
typedef KSPIN_LOCK* PKSPIN_LOCK;
typedef ULONG_PTR KAFFINITY;
typedef LONG KPRIORITY;

// Physical addresses are 64-bit LARGE_INTEGER values on every build.
typedef LARGE_INTEGER PHYSICAL_ADDRESS, *PPHYSICAL_ADDRESS;

typedef const GUID* LPCGUID;

// ---------------------------------------------------------------------------------------
// Status codes

#define NT_SUCCESS(s) (((NTSTATUS)(s)) >= 0)
// The top two bits hold the severity: 3 is error, 2 warning, 1 informational, 0 success. Example:
// 0xC0000001 >> 30 is 3, an error. 0x80000005 >> 30 is 2, so BUFFER_OVERFLOW is no error yet still
// fails NT_SUCCESS.
#define NT_ERROR(s) ((((ULONG)(s)) >> 30) == 3)
// Casting through uint32_t turns an unsigned literal above 0x7FFFFFFF into the negative NTSTATUS
// with the same bits. So 0xC0000001u becomes a negative value, which NT_SUCCESS reads as failure.
#define NTSTATUS_CODE(v) ((NTSTATUS)(uint32_t)(v))

#define STATUS_SUCCESS NTSTATUS_CODE(0x00000000u)
// A wait that ends on object 0 returns the same value as success.
#define STATUS_WAIT_0 NTSTATUS_CODE(0x00000000u)
#define STATUS_ABANDONED_WAIT_0 NTSTATUS_CODE(0x00000080u)
#define STATUS_USER_APC NTSTATUS_CODE(0x000000C0u)
#define STATUS_ALERTED NTSTATUS_CODE(0x00000101u)
#define STATUS_TIMEOUT NTSTATUS_CODE(0x00000102u)
// STATUS_PENDING is positive, so NT_SUCCESS accepts it. A caller must compare with it before
// treating a request as finished.
#define STATUS_PENDING NTSTATUS_CODE(0x00000103u)
// Informational severity, so NT_SUCCESS accepts it.
#define STATUS_OBJECT_NAME_EXISTS NTSTATUS_CODE(0x40000000u)
#define STATUS_BUFFER_OVERFLOW NTSTATUS_CODE(0x80000005u)
#define STATUS_NO_MORE_ENTRIES NTSTATUS_CODE(0x8000001Au)
#define STATUS_UNSUCCESSFUL NTSTATUS_CODE(0xC0000001u)
#define STATUS_NOT_IMPLEMENTED NTSTATUS_CODE(0xC0000002u)
#define STATUS_INVALID_HANDLE NTSTATUS_CODE(0xC0000008u)
#define STATUS_INVALID_PARAMETER NTSTATUS_CODE(0xC000000Du)
#define STATUS_NO_SUCH_DEVICE NTSTATUS_CODE(0xC000000Eu)
#define STATUS_INVALID_DEVICE_REQUEST NTSTATUS_CODE(0xC0000010u)
#define STATUS_MORE_PROCESSING_REQUIRED NTSTATUS_CODE(0xC0000016u)
#define STATUS_NO_MEMORY NTSTATUS_CODE(0xC0000017u)
#define STATUS_ACCESS_DENIED NTSTATUS_CODE(0xC0000022u)
#define STATUS_BUFFER_TOO_SMALL NTSTATUS_CODE(0xC0000023u)
#define STATUS_OBJECT_TYPE_MISMATCH NTSTATUS_CODE(0xC0000024u)
#define STATUS_OBJECT_NAME_INVALID NTSTATUS_CODE(0xC0000033u)
#define STATUS_OBJECT_NAME_NOT_FOUND NTSTATUS_CODE(0xC0000034u)
#define STATUS_OBJECT_NAME_COLLISION NTSTATUS_CODE(0xC0000035u)
#define STATUS_OBJECT_PATH_NOT_FOUND NTSTATUS_CODE(0xC000003Au)
#define STATUS_DELETE_PENDING NTSTATUS_CODE(0xC0000056u)
#define STATUS_INSUFFICIENT_RESOURCES NTSTATUS_CODE(0xC000009Au)
#define STATUS_MEMORY_NOT_ALLOCATED NTSTATUS_CODE(0xC00000A0u)
#define STATUS_DEVICE_NOT_READY NTSTATUS_CODE(0xC00000A3u)
#define STATUS_NOT_SUPPORTED NTSTATUS_CODE(0xC00000BBu)
#define STATUS_INVALID_PARAMETER_1 NTSTATUS_CODE(0xC00000EFu)
#define STATUS_INVALID_PARAMETER_2 NTSTATUS_CODE(0xC00000F0u)
#define STATUS_INVALID_PARAMETER_3 NTSTATUS_CODE(0xC00000F1u)
#define STATUS_CANCELLED NTSTATUS_CODE(0xC0000120u)
// Warning severity, placed out of numeric order: both NT_SUCCESS and NT_ERROR are false for it.
#define STATUS_DEVICE_BUSY NTSTATUS_CODE(0x80000011u)
#define STATUS_INVALID_DEVICE_STATE NTSTATUS_CODE(0xC0000184u)

// ---------------------------------------------------------------------------------------
// Interrupt request levels

#define PASSIVE_LEVEL 0
// LOW_LEVEL and PASSIVE_LEVEL are the same level.
#define LOW_LEVEL 0
#define APC_LEVEL 1
#define DISPATCH_LEVEL 2
#define PROFILE_LEVEL 27
#define HIGH_LEVEL 31

// ---------------------------------------------------------------------------------------
// Lists

typedef struct _LIST_ENTRY {
    // A circular doubly linked list whose head is a sentinel; an empty list's head points to
    // itself both ways. Entries are embedded in their owning records, and CONTAINING_RECORD
    // recovers the record.
    struct _LIST_ENTRY* Flink;
    struct _LIST_ENTRY* Blink;
} LIST_ENTRY, *PLIST_ENTRY;

typedef struct _SINGLE_LIST_ENTRY {
    // Singly linked and null-terminated; the head's Next is the first entry.
    struct _SINGLE_LIST_ENTRY* Next;
} SINGLE_LIST_ENTRY, *PSINGLE_LIST_ENTRY;

// Subtracts the field's offset from the entry's address. Example: a LIST_ENTRY at offset 16 of a
// record at 0x1000 sits at 0x1010, and this gives back 0x1000. Valid only for a field that really
// lies inside that type.
#define CONTAINING_RECORD(address, type, field) \
    ((type*)((char*)(address) - offsetof(type, field)))

// Must run before any insert: the inserts dereference the head's links.
static inline void InitializeListHead(PLIST_ENTRY head) { head->Flink = head->Blink = head; }
static inline BOOLEAN IsListEmpty(const LIST_ENTRY* head) { return head->Flink == head; }
// Unlinks entry from its neighbours and leaves its own links pointing at them. Returns TRUE when
// both neighbours are the same node, which in a circular list means only the head is left and the
// list is now empty.
static inline BOOLEAN RemoveEntryList(PLIST_ENTRY entry) {
    PLIST_ENTRY next = entry->Flink;
    PLIST_ENTRY prev = entry->Blink;
    prev->Flink = next;
    next->Blink = prev;
    return next == prev;
}
// On an empty list the head is its own Flink, so this returns the head itself and changes nothing.
// Test IsListEmpty first.
static inline PLIST_ENTRY RemoveHeadList(PLIST_ENTRY head) {
    PLIST_ENTRY entry = head->Flink;
    RemoveEntryList(entry);
    return entry;
}
// Same rule at the tail end: an empty list returns the head.
static inline PLIST_ENTRY RemoveTailList(PLIST_ENTRY head) {
    PLIST_ENTRY entry = head->Blink;
    RemoveEntryList(entry);
    return entry;
}
// Links the entry between the last entry and the head. On an empty list the last entry is the
// head, so the new entry becomes both first and last.
static inline void InsertTailList(PLIST_ENTRY head, PLIST_ENTRY entry) {
    PLIST_ENTRY last = head->Blink;
    entry->Flink = head;
    entry->Blink = last;
    last->Flink = entry;
    head->Blink = entry;
}
static inline void InsertHeadList(PLIST_ENTRY head, PLIST_ENTRY entry) {
    PLIST_ENTRY first = head->Flink;
    entry->Flink = first;
    entry->Blink = head;
    first->Blink = entry;
    head->Flink = entry;
}
// A single list works as a stack: push and pop both act at the head.
static inline void PushEntryList(PSINGLE_LIST_ENTRY head, PSINGLE_LIST_ENTRY entry) {
    entry->Next = head->Next;
    head->Next = entry;
}
// Returns null and leaves the head unchanged when the list is empty.
static inline PSINGLE_LIST_ENTRY PopEntryList(PSINGLE_LIST_ENTRY head) {
    PSINGLE_LIST_ENTRY first = head->Next;
    if (first) head->Next = first->Next;
    return first;
}

// List operations under a spin lock, callable at any IRQL up to DISPATCH_LEVEL.
NTKERNELAPI PLIST_ENTRY ExInterlockedInsertTailList(PLIST_ENTRY head, PLIST_ENTRY entry, PKSPIN_LOCK lock);
NTKERNELAPI PLIST_ENTRY ExInterlockedInsertHeadList(PLIST_ENTRY head, PLIST_ENTRY entry, PKSPIN_LOCK lock);
NTKERNELAPI PLIST_ENTRY ExInterlockedRemoveHeadList(PLIST_ENTRY head, PKSPIN_LOCK lock);

// ---------------------------------------------------------------------------------------
// Interlocked operations

NTKERNELAPI LONG InterlockedIncrement(LONG volatile* target);
NTKERNELAPI LONG InterlockedDecrement(LONG volatile* target);
NTKERNELAPI LONG InterlockedExchange(LONG volatile* target, LONG value);
NTKERNELAPI LONG InterlockedExchangeAdd(LONG volatile* target, LONG value);
// Stores exchange only when *target equals comparand. Either way it returns the value it found, so
// equality with comparand shows that the store happened.
NTKERNELAPI LONG InterlockedCompareExchange(LONG volatile* target, LONG exchange, LONG comparand);
NTKERNELAPI PVOID InterlockedExchangePointer(PVOID volatile* target, PVOID value);
NTKERNELAPI PVOID InterlockedCompareExchangePointer(PVOID volatile* target, PVOID exchange, PVOID comparand);

// ---------------------------------------------------------------------------------------
// Strings

typedef struct _UNICODE_STRING {
    USHORT Length;         // bytes, without a terminating zero
    USHORT MaximumLength;  // bytes of Buffer
    // Buffer need not end with a zero; readers go by Length. Example: three characters give a
    // Length of 6.
    PWSTR Buffer;
} UNICODE_STRING, *PUNICODE_STRING;
typedef const UNICODE_STRING* PCUNICODE_STRING;

typedef struct _STRING {
    // Same layout with 8-bit characters, counted in bytes. STRING and ANSI_STRING are one type, so
    // routines taking either accept both.
    USHORT Length;
    USHORT MaximumLength;
    PCHAR Buffer;
} STRING, ANSI_STRING, *PSTRING, *PANSI_STRING;
typedef const STRING* PCANSI_STRING;

NTKERNELAPI void RtlInitUnicodeString(PUNICODE_STRING dest, PCWSTR source);
NTKERNELAPI void RtlInitAnsiString(PANSI_STRING dest, PCSTR source);
NTKERNELAPI void RtlInitString(PSTRING dest, PCSTR source);
NTKERNELAPI void RtlCopyUnicodeString(PUNICODE_STRING dest, PCUNICODE_STRING source);
NTKERNELAPI NTSTATUS RtlAppendUnicodeToString(PUNICODE_STRING dest, PCWSTR source);
NTKERNELAPI NTSTATUS RtlAppendUnicodeStringToString(PUNICODE_STRING dest, PCUNICODE_STRING source);
NTKERNELAPI NTSTATUS RtlUnicodeStringToAnsiString(PANSI_STRING dest, PCUNICODE_STRING source, BOOLEAN allocate);
NTKERNELAPI NTSTATUS RtlAnsiStringToUnicodeString(PUNICODE_STRING dest, PCANSI_STRING source, BOOLEAN allocate);
NTKERNELAPI void RtlFreeUnicodeString(PUNICODE_STRING s);
NTKERNELAPI void RtlFreeAnsiString(PANSI_STRING s);
NTKERNELAPI LONG RtlCompareUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN ignore_case);
NTKERNELAPI BOOLEAN RtlEqualUnicodeString(PCUNICODE_STRING a, PCUNICODE_STRING b, BOOLEAN ignore_case);
NTKERNELAPI LONG RtlCompareString(const STRING* a, const STRING* b, BOOLEAN ignore_case);
NTKERNELAPI BOOLEAN RtlEqualString(const STRING* a, const STRING* b, BOOLEAN ignore_case);
NTKERNELAPI NTSTATUS RtlUnicodeStringToInteger(PCUNICODE_STRING s, ULONG base, PULONG value);
NTKERNELAPI NTSTATUS RtlIntegerToUnicodeString(ULONG value, ULONG base, PUNICODE_STRING s);
NTKERNELAPI WCHAR RtlUpcaseUnicodeChar(WCHAR c);

// These macros map onto the C library. RtlFillMemory reorders its arguments into memset's order
// (dest, fill, length). RtlCopyMemory needs ranges that do not overlap; RtlMoveMemory allows
// overlap.
#define RtlZeroMemory(d, n) memset((d), 0, (n))
#define RtlFillMemory(d, n, v) memset((d), (v), (n))
#define RtlCopyMemory(d, s, n) memcpy((d), (s), (n))
#define RtlMoveMemory(d, s, n) memmove((d), (s), (n))
#define RtlEqualMemory(a, b, n) (memcmp((a), (b), (n)) == 0)
NTKERNELAPI SIZE_T RtlCompareMemory(const void* a, const void* b, SIZE_T length);

// ---------------------------------------------------------------------------------------
// Pool

typedef enum _POOL_TYPE {
    NonPagedPool = 0,
    PagedPool = 1,
    NonPagedPoolMustSucceed = 2,
    NonPagedPoolCacheAligned = 4,
    PagedPoolCacheAligned = 5,
} POOL_TYPE;

NTKERNELAPI PVOID ExAllocatePoolWithTag(POOL_TYPE type, SIZE_T bytes, ULONG tag);
NTKERNELAPI PVOID ExAllocatePool(POOL_TYPE type, SIZE_T bytes);
NTKERNELAPI void ExFreePoolWithTag(PVOID block, ULONG tag);
NTKERNELAPI void ExFreePool(PVOID block);

// ---------------------------------------------------------------------------------------
// IRQL, spin locks and dispatcher objects

NTKERNELAPI KIRQL KeGetCurrentIrql(void);
// old_irql receives the level being left, and that value goes back to KeLowerIrql. Raises and
// lowers therefore pair in nesting order.
NTKERNELAPI void KeRaiseIrql(KIRQL new_irql, PKIRQL old_irql);
NTKERNELAPI void KeLowerIrql(KIRQL new_irql);
NTKERNELAPI KIRQL KeRaiseIrqlToDpcLevel(void);

NTKERNELAPI void KeInitializeSpinLock(PKSPIN_LOCK lock);
// old_irql receives the caller's level and must be passed back to KeReleaseSpinLock. The
// AtDpcLevel forms take no IRQL and are for callers already at DISPATCH_LEVEL.
NTKERNELAPI void KeAcquireSpinLock(PKSPIN_LOCK lock, PKIRQL old_irql);
NTKERNELAPI void KeReleaseSpinLock(PKSPIN_LOCK lock, KIRQL old_irql);
NTKERNELAPI void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK lock);
NTKERNELAPI void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK lock);

// KEVENT, KSEMAPHORE, KMUTEX and KTIMER each begin with this header, so a pointer to any of them
// can be passed as a wait's object and read as a header.
typedef struct _DISPATCHER_HEADER {
    UCHAR Type;
    UCHAR Absolute;
    UCHAR Size;
    UCHAR Inserted;
    LONG SignalState;  // guarded by the dispatcher lock
    LIST_ENTRY WaitListHead;
} DISPATCHER_HEADER;

// A notification event stays signalled until cleared and releases every waiter. A synchronization
// event releases one waiter and resets.
typedef enum _EVENT_TYPE { NotificationEvent = 0, SynchronizationEvent = 1 } EVENT_TYPE;
typedef enum _TIMER_TYPE { NotificationTimer = 0, SynchronizationTimer = 1 } TIMER_TYPE;
typedef enum _KWAIT_REASON { Executive = 0, UserRequest = 6, Suspended = 5 } KWAIT_REASON;
typedef enum _WAIT_TYPE { WaitAll = 0, WaitAny = 1 } WAIT_TYPE;
typedef enum _MODE { KernelMode = 0, UserMode = 1 } MODE;

typedef struct _KEVENT {
    DISPATCHER_HEADER Header;
} KEVENT, *PKEVENT, *PRKEVENT;

typedef struct _KSEMAPHORE {
    DISPATCHER_HEADER Header;
    LONG Limit;
} KSEMAPHORE, *PKSEMAPHORE;

// All three thread pointer types name the same incomplete struct. They convert to each other
// without casts, and no field of a thread can be read through them.
typedef struct _KTHREAD* PKTHREAD;
typedef struct _KTHREAD* PETHREAD;
typedef struct _KTHREAD* PRKTHREAD;

// KMUTANT is the same type, so routines taking either accept the other.
typedef struct _KMUTEX {
    DISPATCHER_HEADER Header;
    LIST_ENTRY MutantListEntry;
    PKTHREAD OwnerThread;  // guarded by the dispatcher lock
    KIRQL OldIrql;         // the owner's IRQL before it took the mutex
    BOOLEAN Abandoned;
} KMUTEX, *PKMUTEX, KMUTANT, *PKMUTANT;

// Declared before the struct so that PKDEFERRED_ROUTINE, which a field uses, can name it.
typedef struct _KDPC* PKDPC;
typedef struct _KDPC* PRKDPC;
// context is the DeferredContext given to KeInitializeDpc; argument1 and argument2 are the values
// passed to KeInsertQueueDpc.
typedef void (*PKDEFERRED_ROUTINE)(PKDPC dpc, PVOID context, PVOID argument1, PVOID argument2);

typedef struct _KDPC {
    UCHAR Type;
    UCHAR Importance;
    USHORT Number;
    LIST_ENTRY DpcListEntry;
    PKDEFERRED_ROUTINE DeferredRoutine;
    PVOID DeferredContext;
    PVOID SystemArgument1;
    PVOID SystemArgument2;
    PVOID DpcData;  // non-null while queued; guarded by the DPC queue's lock
} KDPC;

typedef struct _KTIMER {
    DISPATCHER_HEADER Header;
    ULARGE_INTEGER DueTime;
    LIST_ENTRY TimerListEntry;
    PKDPC Dpc;
    LONG Period;           // milliseconds, 0 for a one-shot timer
    ULONGLONG ClockTimer;  // the clock's timer while set; guarded by the dispatcher lock
    ULONG Generation;      // advanced by every set and cancel
} KTIMER, *PKTIMER, *PRKTIMER;

NTKERNELAPI void KeInitializeEvent(PRKEVENT event, EVENT_TYPE type, BOOLEAN state);
NTKERNELAPI LONG KeSetEvent(PRKEVENT event, KPRIORITY increment, BOOLEAN wait);
NTKERNELAPI void KeClearEvent(PRKEVENT event);
NTKERNELAPI LONG KeResetEvent(PRKEVENT event);
NTKERNELAPI LONG KeReadStateEvent(PRKEVENT event);

NTKERNELAPI void KeInitializeSemaphore(PKSEMAPHORE semaphore, LONG count, LONG limit);
NTKERNELAPI LONG KeReleaseSemaphore(PKSEMAPHORE semaphore, KPRIORITY increment, LONG adjustment, BOOLEAN wait);

NTKERNELAPI void KeInitializeMutex(PKMUTEX mutex, ULONG level);
NTKERNELAPI LONG KeReleaseMutex(PKMUTEX mutex, BOOLEAN wait);
NTKERNELAPI LONG KeReadStateMutex(PKMUTEX mutex);

// A fast mutex: held at APC_LEVEL, not taken again by its owner. An acquire and a release
// that meet no other thread change its count alone; a thread that finds it owned sleeps on
// its event until the owner's release hands it over.
typedef struct _FAST_MUTEX {
    LONG Count;        // 1 free, 0 owned, below 0 owned with threads waiting
    PKTHREAD Owner;
    ULONG Contention;  // acquires that had to wait
    KEVENT Event;      // synchronization event: one release wakes one waiter
    KIRQL OldIrql;     // the owner's IRQL before it took the mutex
} FAST_MUTEX, *PFAST_MUTEX;

NTKERNELAPI void ExInitializeFastMutex(PFAST_MUTEX mutex);
NTKERNELAPI void ExAcquireFastMutex(PFAST_MUTEX mutex);
NTKERNELAPI BOOLEAN ExTryToAcquireFastMutex(PFAST_MUTEX mutex);
NTKERNELAPI void ExReleaseFastMutex(PFAST_MUTEX mutex);

// Waits on a dispatcher object (event, mutex, semaphore, timer, thread). `timeout` null waits
// without limit; negative is relative, positive absolute, both in 100-ns units. A wait with
// a non-zero timeout at DISPATCH_LEVEL or above is a fault.
NTKERNELAPI NTSTATUS KeWaitForSingleObject(PVOID object, KWAIT_REASON reason, KPROCESSOR_MODE mode,
                                           BOOLEAN alertable, PLARGE_INTEGER timeout);
NTKERNELAPI NTSTATUS KeWaitForMultipleObjects(ULONG count, PVOID objects[], WAIT_TYPE type, KWAIT_REASON reason,
                                              KPROCESSOR_MODE mode, BOOLEAN alertable, PLARGE_INTEGER timeout,
                                              PVOID wait_blocks);
// A mutex is waited on through the general wait routine, so the same timeout rules apply.
#define KeWaitForMutexObject KeWaitForSingleObject

// ---------------------------------------------------------------------------------------
// Deferred procedure calls, timers, time

NTKERNELAPI void KeInitializeDpc(PRKDPC dpc, PKDEFERRED_ROUTINE routine, PVOID context);
NTKERNELAPI BOOLEAN KeInsertQueueDpc(PRKDPC dpc, PVOID argument1, PVOID argument2);
NTKERNELAPI BOOLEAN KeRemoveQueueDpc(PRKDPC dpc);
// Returns once every DPC queued before the call has run and none runs on another thread.
NTKERNELAPI void KeFlushQueuedDpcs(void);

NTKERNELAPI void KeInitializeTimer(PKTIMER timer);
NTKERNELAPI void KeInitializeTimerEx(PKTIMER timer, TIMER_TYPE type);
NTKERNELAPI BOOLEAN KeSetTimer(PKTIMER timer, LARGE_INTEGER due, PKDPC dpc);
NTKERNELAPI BOOLEAN KeSetTimerEx(PKTIMER timer, LARGE_INTEGER due, LONG period_ms, PKDPC dpc);
NTKERNELAPI BOOLEAN KeCancelTimer(PKTIMER timer);
NTKERNELAPI BOOLEAN KeReadStateTimer(PKTIMER timer);

// System time in 100-ns units since 1601-01-01, on the process clock. In manual time every
// reading moves the clock on by a small step, so that a loop polling a deadline ends.
NTKERNELAPI void KeQuerySystemTime(PLARGE_INTEGER time);
NTKERNELAPI void KeQueryTickCount(PLARGE_INTEGER ticks);
NTKERNELAPI ULONG KeQueryTimeIncrement(void);
NTKERNELAPI NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE mode, BOOLEAN alertable, PLARGE_INTEGER interval);
NTKERNELAPI void KeStallExecutionProcessor(ULONG microseconds);

// ---------------------------------------------------------------------------------------
// Threads

typedef struct _CLIENT_ID {
    HANDLE UniqueProcess;
    HANDLE UniqueThread;
} CLIENT_ID, *PCLIENT_ID;

// context is the value passed to PsCreateSystemThread.
typedef void (*PKSTART_ROUTINE)(PVOID context);

typedef struct _OBJECT_ATTRIBUTES {
    ULONG Length;
    HANDLE RootDirectory;
    PUNICODE_STRING ObjectName;
    ULONG Attributes;
    PVOID SecurityDescriptor;
    PVOID SecurityQualityOfService;
} OBJECT_ATTRIBUTES, *POBJECT_ATTRIBUTES;

#define OBJ_INHERIT 0x00000002u
#define OBJ_CASE_INSENSITIVE 0x00000040u
#define OBJ_KERNEL_HANDLE 0x00000200u
// Fills every field, taking arguments in an order unlike the field order: name, attributes, root,
// then security descriptor. Length is always the struct size and quality of service always null.
// The do/while(0) makes the macro one statement, so it works after an if without braces.
#define InitializeObjectAttributes(p, n, a, r, s) \
    do {                                          \
        (p)->Length = sizeof(OBJECT_ATTRIBUTES);  \
        (p)->RootDirectory = (r);                 \
        (p)->Attributes = (a);                    \
        (p)->ObjectName = (n);                    \
        (p)->SecurityDescriptor = (s);            \
        (p)->SecurityQualityOfService = NULL;     \
    } while (0)

#define THREAD_ALL_ACCESS 0x001FFFFFu
// A handle of -1 stands for the calling process, as passed in the process argument of
// PsCreateSystemThread.
#define NtCurrentProcess() ((HANDLE)(intptr_t)-1)

NTKERNELAPI NTSTATUS PsCreateSystemThread(PHANDLE thread, ULONG access, POBJECT_ATTRIBUTES attributes,
                                          HANDLE process, PCLIENT_ID client, PKSTART_ROUTINE routine,
                                          PVOID context);
NTKERNELAPI NTSTATUS PsTerminateSystemThread(NTSTATUS status);
NTKERNELAPI PKTHREAD KeGetCurrentThread(void);
NTKERNELAPI PETHREAD PsGetCurrentThread(void);
NTKERNELAPI KPRIORITY KeSetPriorityThread(PKTHREAD thread, KPRIORITY priority);
NTKERNELAPI KPRIORITY KeQueryPriorityThread(PKTHREAD thread);

typedef struct _OBJECT_TYPE* POBJECT_TYPE;
NTKERNELAPI NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK access, POBJECT_TYPE type,
                                               KPROCESSOR_MODE mode, PVOID* object, PVOID info);
NTKERNELAPI void ObReferenceObject(PVOID object);
NTKERNELAPI void ObDereferenceObject(PVOID object);
// The Obf names are the same two routines.
#define ObfReferenceObject ObReferenceObject
#define ObfDereferenceObject ObDereferenceObject
NTKERNELAPI NTSTATUS ZwClose(HANDLE handle);

// ---------------------------------------------------------------------------------------
// Memory descriptor lists and mapped I/O space

typedef struct _MDL {
    struct _MDL* Next;
    CSHORT Size;
    CSHORT MdlFlags;
    PVOID MappedSystemVa;
    PVOID StartVa;
    ULONG ByteCount;
    ULONG ByteOffset;
} MDL, *PMDL;

#define MDL_MAPPED_TO_SYSTEM_VA 0x0001
#define MDL_PAGES_LOCKED 0x0002
#define MDL_SOURCE_IS_NONPAGED_POOL 0x0004

typedef enum _MEMORY_CACHING_TYPE { MmNonCached = 0, MmCached = 1, MmWriteCombined = 2 } MEMORY_CACHING_TYPE;
typedef enum _MM_PAGE_PRIORITY { LowPagePriority = 0, NormalPagePriority = 16, HighPagePriority = 32 } MM_PAGE_PRIORITY;
typedef enum _LOCK_OPERATION { IoReadAccess = 0, IoWriteAccess = 1, IoModifyAccess = 2 } LOCK_OPERATION;

// Declared here so IoAllocateMdl can take a request before the struct is defined.
typedef struct _IRP IRP, *PIRP;

NTKERNELAPI PMDL IoAllocateMdl(PVOID va, ULONG length, BOOLEAN secondary, BOOLEAN charge_quota, PIRP irp);
NTKERNELAPI void IoFreeMdl(PMDL mdl);
NTKERNELAPI void MmBuildMdlForNonPagedPool(PMDL mdl);
NTKERNELAPI void MmProbeAndLockPages(PMDL mdl, KPROCESSOR_MODE mode, LOCK_OPERATION operation);
NTKERNELAPI void MmUnlockPages(PMDL mdl);
NTKERNELAPI PVOID MmGetSystemAddressForMdlSafe(PMDL mdl, ULONG priority);
// Example: StartVa 0x10000 with ByteOffset 0x234 gives 0x10234.
#define MmGetMdlVirtualAddress(mdl) ((PVOID)((PCHAR)((mdl)->StartVa) + (mdl)->ByteOffset))
#define MmGetMdlByteCount(mdl) ((mdl)->ByteCount)

// Maps a physical range of a board into system space. The address returned faults when
// dereferenced: registers are reached through READ_REGISTER_* and WRITE_REGISTER_* only.
NTKERNELAPI PVOID MmMapIoSpace(PHYSICAL_ADDRESS physical, SIZE_T length, MEMORY_CACHING_TYPE cache);
NTKERNELAPI void MmUnmapIoSpace(PVOID base, SIZE_T length);

// ---------------------------------------------------------------------------------------
// Port and register access, routed to the board that decodes the address

NTKERNELAPI UCHAR READ_PORT_UCHAR(PUCHAR port);
NTKERNELAPI USHORT READ_PORT_USHORT(PUSHORT port);
NTKERNELAPI ULONG READ_PORT_ULONG(PULONG port);
NTKERNELAPI void WRITE_PORT_UCHAR(PUCHAR port, UCHAR value);
NTKERNELAPI void WRITE_PORT_USHORT(PUSHORT port, USHORT value);
NTKERNELAPI void WRITE_PORT_ULONG(PULONG port, ULONG value);
NTKERNELAPI UCHAR READ_REGISTER_UCHAR(volatile UCHAR* reg);
NTKERNELAPI USHORT READ_REGISTER_USHORT(volatile USHORT* reg);
NTKERNELAPI ULONG READ_REGISTER_ULONG(volatile ULONG* reg);
NTKERNELAPI void WRITE_REGISTER_UCHAR(volatile UCHAR* reg, UCHAR value);
NTKERNELAPI void WRITE_REGISTER_USHORT(volatile USHORT* reg, USHORT value);
NTKERNELAPI void WRITE_REGISTER_ULONG(volatile ULONG* reg, ULONG value);
// count is the number of USHORT values, not bytes.
NTKERNELAPI void READ_REGISTER_BUFFER_USHORT(volatile USHORT* reg, PUSHORT buffer, ULONG count);
NTKERNELAPI void WRITE_REGISTER_BUFFER_USHORT(volatile USHORT* reg, PUSHORT buffer, ULONG count);
NTKERNELAPI void READ_PORT_BUFFER_USHORT(PUSHORT port, PUSHORT buffer, ULONG count);
NTKERNELAPI void WRITE_PORT_BUFFER_USHORT(PUSHORT port, PUSHORT buffer, ULONG count);

// ---------------------------------------------------------------------------------------
// I/O manager objects

#define IO_TYPE_DEVICE 3
#define IO_TYPE_DRIVER 4
#define IO_TYPE_FILE 5
#define IO_TYPE_IRP 6

// Major codes index DRIVER_OBJECT::MajorFunction and appear in each stack location's
// MajorFunction.
#define IRP_MJ_CREATE 0x00
#define IRP_MJ_CREATE_NAMED_PIPE 0x01
#define IRP_MJ_CLOSE 0x02
#define IRP_MJ_READ 0x03
#define IRP_MJ_WRITE 0x04
#define IRP_MJ_QUERY_INFORMATION 0x05
#define IRP_MJ_SET_INFORMATION 0x06
#define IRP_MJ_FLUSH_BUFFERS 0x09
#define IRP_MJ_DEVICE_CONTROL 0x0e
#define IRP_MJ_INTERNAL_DEVICE_CONTROL 0x0f
#define IRP_MJ_SHUTDOWN 0x10
#define IRP_MJ_CLEANUP 0x12
#define IRP_MJ_POWER 0x16
#define IRP_MJ_SYSTEM_CONTROL 0x17
#define IRP_MJ_PNP 0x1b
// Equals IRP_MJ_PNP, the highest code, so MajorFunction has 0x1C (28) slots, indexed 0 to 0x1B.
#define IRP_MJ_MAXIMUM_FUNCTION 0x1b

// Minor codes under IRP_MJ_PNP.
#define IRP_MN_START_DEVICE 0x00
#define IRP_MN_QUERY_REMOVE_DEVICE 0x01
#define IRP_MN_REMOVE_DEVICE 0x02
#define IRP_MN_CANCEL_REMOVE_DEVICE 0x03
#define IRP_MN_STOP_DEVICE 0x04
#define IRP_MN_QUERY_STOP_DEVICE 0x05
#define IRP_MN_CANCEL_STOP_DEVICE 0x06
#define IRP_MN_QUERY_DEVICE_RELATIONS 0x07
#define IRP_MN_QUERY_INTERFACE 0x08
#define IRP_MN_QUERY_CAPABILITIES 0x09
#define IRP_MN_QUERY_PNP_DEVICE_STATE 0x14
#define IRP_MN_SURPRISE_REMOVAL 0x17
#define IRP_MN_BUS_RESET 0x87

// Minor codes under IRP_MJ_POWER. They reuse 0 to 3, so a minor code means nothing without its
// major code.
#define IRP_MN_WAIT_WAKE 0x00
#define IRP_MN_POWER_SEQUENCE 0x01
#define IRP_MN_SET_POWER 0x02
#define IRP_MN_QUERY_POWER 0x03

#define FILE_DEVICE_UNKNOWN 0x00000022u
#define FILE_DEVICE_SECURE_OPEN 0x00000100u

// Bits of DEVICE_OBJECT::Flags.
#define DO_BUFFERED_IO 0x00000004u
#define DO_EXCLUSIVE 0x00000008u
#define DO_DIRECT_IO 0x00000010u
#define DO_DEVICE_INITIALIZING 0x00000080u
#define DO_POWER_PAGABLE 0x00002000u
#define DO_POWER_INRUSH 0x00004000u

// Priority increments, passed as IoCompleteRequest's boost or KeSetEvent's increment.
#define IO_NO_INCREMENT 0
#define IO_SERIAL_INCREMENT 2
#define IO_SOUND_INCREMENT 8
#define EVENT_INCREMENT 1

// Transfer methods, kept in the low two bits of a control code.
#define METHOD_BUFFERED 0
#define METHOD_IN_DIRECT 1
#define METHOD_OUT_DIRECT 2
#define METHOD_NEITHER 3
#define FILE_ANY_ACCESS 0
#define FILE_READ_ACCESS 0x0001
#define FILE_WRITE_ACCESS 0x0002
// Packs the device type into bits 16 and up, access into 14-15, function into 2-13 and method into
// 0-1. Example: CTL_CODE(FILE_DEVICE_UNKNOWN, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS) is 0x220000
// | 0x2000 = 0x222000. Nothing masks function, so a value above 0xFFF spills into the access bits.
#define CTL_CODE(type, function, method, access) \
    ((ULONG)(((ULONG)(type) << 16) | ((ULONG)(access) << 14) | ((ULONG)(function) << 2) | (ULONG)(method)))
// Unpacks what CTL_CODE packed. For 0x222000, METHOD_FROM_CTL_CODE gives METHOD_BUFFERED and
// DEVICE_TYPE_FROM_CTL_CODE gives 0x22.
#define METHOD_FROM_CTL_CODE(code) ((ULONG)((code) & 3u))
#define ACCESS_FROM_CTL_CODE(code) ((ULONG)(((code) >> 14) & 3u))
#define DEVICE_TYPE_FROM_CTL_CODE(code) ((ULONG)(((code) >> 16) & 0xFFFFu))

typedef struct _IO_STATUS_BLOCK {
    // Status and Pointer share storage, and only one is meaningful per use. Information carries a
    // count, such as the bytes written to the output.
    union {
        NTSTATUS Status;
        PVOID Pointer;
    };
    ULONG_PTR Information;
} IO_STATUS_BLOCK, *PIO_STATUS_BLOCK;

typedef struct _KDEVICE_QUEUE_ENTRY {
    LIST_ENTRY DeviceListEntry;
    ULONG SortKey;
    BOOLEAN Inserted;
} KDEVICE_QUEUE_ENTRY, *PKDEVICE_QUEUE_ENTRY;

// Busy is what KeInsertDeviceQueue and KeRemoveDeviceQueue test and change. An insert into an idle
// queue only sets it, and a remove from an empty queue clears it.
typedef struct _KDEVICE_QUEUE {
    CSHORT Type;
    CSHORT Size;
    LIST_ENTRY DeviceListHead;
    KSPIN_LOCK Lock;
    BOOLEAN Busy;
} KDEVICE_QUEUE, *PKDEVICE_QUEUE;

NTKERNELAPI void KeInitializeDeviceQueue(PKDEVICE_QUEUE queue);
// Returns FALSE and marks the queue busy when it was idle; else queues the entry, TRUE.
NTKERNELAPI BOOLEAN KeInsertDeviceQueue(PKDEVICE_QUEUE queue, PKDEVICE_QUEUE_ENTRY entry);
NTKERNELAPI BOOLEAN KeInsertByKeyDeviceQueue(PKDEVICE_QUEUE queue, PKDEVICE_QUEUE_ENTRY entry, ULONG key);
// Takes the first entry; marks the queue idle and returns null when it is empty.
NTKERNELAPI PKDEVICE_QUEUE_ENTRY KeRemoveDeviceQueue(PKDEVICE_QUEUE queue);
NTKERNELAPI BOOLEAN KeRemoveEntryDeviceQueue(PKDEVICE_QUEUE queue, PKDEVICE_QUEUE_ENTRY entry);

// Forward declarations, so the routine types below can name these objects before they are defined.
typedef struct _DRIVER_OBJECT DRIVER_OBJECT, *PDRIVER_OBJECT;
typedef struct _DEVICE_OBJECT DEVICE_OBJECT, *PDEVICE_OBJECT;
typedef struct _FILE_OBJECT FILE_OBJECT, *PFILE_OBJECT;
typedef struct _IO_STACK_LOCATION IO_STACK_LOCATION, *PIO_STACK_LOCATION;
typedef struct _KINTERRUPT* PKINTERRUPT;

typedef NTSTATUS (*PDRIVER_DISPATCH)(PDEVICE_OBJECT device, PIRP irp);
typedef void (*PDRIVER_STARTIO)(PDEVICE_OBJECT device, PIRP irp);
typedef void (*PDRIVER_CANCEL)(PDEVICE_OBJECT device, PIRP irp);
typedef void (*PDRIVER_UNLOAD)(PDRIVER_OBJECT driver);
typedef NTSTATUS (*PDRIVER_ADD_DEVICE)(PDRIVER_OBJECT driver, PDEVICE_OBJECT physical_device);
typedef NTSTATUS (*PDRIVER_INITIALIZE)(PDRIVER_OBJECT driver, PUNICODE_STRING registry_path);
typedef NTSTATUS (*PIO_COMPLETION_ROUTINE)(PDEVICE_OBJECT device, PIRP irp, PVOID context);
typedef void (*PIO_DPC_ROUTINE)(PKDPC dpc, PDEVICE_OBJECT device, PIRP irp, PVOID context);

typedef struct _DRIVER_EXTENSION {
    PDRIVER_OBJECT DriverObject;
    PDRIVER_ADD_DEVICE AddDevice;
    ULONG Count;
    UNICODE_STRING ServiceKeyName;
} DRIVER_EXTENSION, *PDRIVER_EXTENSION;

// Fast I/O: a device-control request that a waiting caller makes on a buffered code is
// first offered to the top driver's routine, with the caller's buffers and no request
// object. TRUE: the routine did the request and set the status block (Information: the
// bytes it wrote to the output); FALSE: it did nothing, and the request goes as usual.
typedef BOOLEAN (*PFAST_IO_DEVICE_CONTROL)(PFILE_OBJECT file, BOOLEAN wait, PVOID input, ULONG input_length,
                                          PVOID output, ULONG output_length, ULONG code, PIO_STATUS_BLOCK status,
                                          PDEVICE_OBJECT device);
// The table records its own size in bytes plus one routine; the driver object's FastIoDispatch
// points to it.
typedef struct _FAST_IO_DISPATCH {
    ULONG SizeOfFastIoDispatch;
    PFAST_IO_DEVICE_CONTROL FastIoDeviceControl;
} FAST_IO_DISPATCH, *PFAST_IO_DISPATCH;

struct _DRIVER_OBJECT {
    CSHORT Type;
    CSHORT Size;
    PDEVICE_OBJECT DeviceObject;  // the driver's devices, linked by NextDevice
    ULONG Flags;
    PDRIVER_EXTENSION DriverExtension;
    PFAST_IO_DISPATCH FastIoDispatch;
    UNICODE_STRING DriverName;
    PUNICODE_STRING HardwareDatabase;
    PDRIVER_INITIALIZE DriverInit;
    PDRIVER_STARTIO DriverStartIo;
    PDRIVER_UNLOAD DriverUnload;
    // One dispatch routine per major code, indexed by IRP_MJ_*, 28 slots in all.
    PDRIVER_DISPATCH MajorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1];
};

struct _DEVICE_OBJECT {
    CSHORT Type;
    USHORT Size;
    LONG ReferenceCount;
    PDRIVER_OBJECT DriverObject;
    PDEVICE_OBJECT NextDevice;
    PDEVICE_OBJECT AttachedDevice;  // the device attached on top of this one
    PIRP CurrentIrp;                // the device queue's current request (StartIo)
    ULONG Flags;
    ULONG Characteristics;
    PVOID DeviceExtension;
    ULONG DeviceType;
    CCHAR StackSize;
    KDEVICE_QUEUE DeviceQueue;
    KDPC Dpc;  // the device's DPC for its interrupt routine (IoInitializeDpcRequest)
    ULONG AlignmentRequirement;
    PIO_DPC_ROUTINE DpcForIsr;
    PDEVICE_OBJECT AttachedTo;  // the device this one is attached on top of
    PVOID KernelPrivate;        // the kernel layer's own record of the device
};

struct _FILE_OBJECT {
    CSHORT Type;
    CSHORT Size;
    PDEVICE_OBJECT DeviceObject;
    PVOID FsContext;
    PVOID FsContext2;
    BOOLEAN ReadAccess;
    BOOLEAN WriteAccess;
    ULONG Flags;
    UNICODE_STRING FileName;
    PVOID KernelPrivate;
};

// ---------------------------------------------------------------------------------------
// Resources, capabilities and power

#define CmResourceTypeNull 0
// Values for a descriptor's Type.
#define CmResourceTypePort 1
#define CmResourceTypeInterrupt 2
#define CmResourceTypeMemory 3
#define CmResourceTypeDma 4

// Values for a descriptor's ShareDisposition.
#define CmResourceShareUndetermined 0
#define CmResourceShareDeviceExclusive 1
#define CmResourceShareDriverExclusive 2
#define CmResourceShareShared 3

// The zero-valued flags mean only that the other flag is absent. Test them by comparison, not with
// &, because x & 0 is always zero. Example: level-sensitive means (Flags &
// CM_RESOURCE_INTERRUPT_LATCHED) == 0.
#define CM_RESOURCE_INTERRUPT_LEVEL_SENSITIVE 0
#define CM_RESOURCE_INTERRUPT_LATCHED 1
#define CM_RESOURCE_PORT_MEMORY 0
#define CM_RESOURCE_PORT_IO 1
#define CM_RESOURCE_MEMORY_READ_WRITE 0

typedef enum _INTERFACE_TYPE { Internal = 0, Isa = 1, PCIBus = 5, PNPISABus = 14 } INTERFACE_TYPE;
// LevelSensitive and Latched have the same values as the two CM_RESOURCE_INTERRUPT_* flags, so the
// latched bit of a descriptor's Flags reads directly as a KINTERRUPT_MODE.
typedef enum _KINTERRUPT_MODE { LevelSensitive = 0, Latched = 1 } KINTERRUPT_MODE;

// Natural alignment: the start addresses are read as whole 64-bit values.
typedef struct _CM_PARTIAL_RESOURCE_DESCRIPTOR {
    UCHAR Type;
    UCHAR ShareDisposition;
    USHORT Flags;
    union {
        // Generic, Port and Memory share one layout, so Start and Length read the same through any
        // of the three names.
        struct {
            PHYSICAL_ADDRESS Start;
            ULONG Length;
        } Generic, Port, Memory;
        // KAFFINITY is pointer-sized, so Affinity has one bit per processor up to the pointer's
        // width.
        struct {
            ULONG Level;
            ULONG Vector;
            KAFFINITY Affinity;
        } Interrupt;
        struct {
            // Twelve bytes laid over the same storage as the other views.
            ULONG Data[3];
        } DeviceSpecificData;
    } u;
} CM_PARTIAL_RESOURCE_DESCRIPTOR, *PCM_PARTIAL_RESOURCE_DESCRIPTOR;

// The list holds Count descriptors. The array's bound is only a ceiling: a list sits
// inside an array element, where the compiler takes a bound of 1 literally, and a driver
// indexes PartialDescriptors[i] up to Count.
#define CM_MAX_PARTIAL_DESCRIPTORS 32
typedef struct _CM_PARTIAL_RESOURCE_LIST {
    USHORT Version;
    USHORT Revision;
    // Count descriptors are valid, at most CM_MAX_PARTIAL_DESCRIPTORS (32); the rest of the array
    // is unused.
    ULONG Count;
    CM_PARTIAL_RESOURCE_DESCRIPTOR PartialDescriptors[CM_MAX_PARTIAL_DESCRIPTORS];
} CM_PARTIAL_RESOURCE_LIST, *PCM_PARTIAL_RESOURCE_LIST;

typedef struct _CM_FULL_RESOURCE_DESCRIPTOR {
    INTERFACE_TYPE InterfaceType;
    ULONG BusNumber;
    // The partial list has a fixed bound, so every full descriptor has the same size and each one
    // can be reached by plain indexing.
    CM_PARTIAL_RESOURCE_LIST PartialResourceList;
} CM_FULL_RESOURCE_DESCRIPTOR, *PCM_FULL_RESOURCE_DESCRIPTOR;

typedef struct _CM_RESOURCE_LIST {
    // Count full descriptors follow in List.
    ULONG Count;
    CM_FULL_RESOURCE_DESCRIPTOR List[1];
} CM_RESOURCE_LIST, *PCM_RESOURCE_LIST;

typedef struct _DEVICE_CAPABILITIES {
    USHORT Size;
    USHORT Version;
    // The ten one-bit flags and the 22 reserved bits fill exactly one 32-bit ULONG.
    ULONG DeviceD1 : 1;
    ULONG DeviceD2 : 1;
    ULONG LockSupported : 1;
    ULONG EjectSupported : 1;
    ULONG Removable : 1;
    ULONG DockDevice : 1;
    ULONG UniqueID : 1;
    ULONG SilentInstall : 1;
    ULONG RawDeviceOK : 1;
    ULONG SurpriseRemovalOK : 1;
    ULONG Reserved : 22;
    ULONG Address;
    ULONG UINumber;
} DEVICE_CAPABILITIES, *PDEVICE_CAPABILITIES;

typedef enum _SYSTEM_POWER_STATE {
    PowerSystemUnspecified = 0,
    PowerSystemWorking = 1,
    PowerSystemSleeping1 = 2,
    PowerSystemSleeping2 = 3,
    PowerSystemSleeping3 = 4,
    PowerSystemHibernate = 5,
    PowerSystemShutdown = 6,
} SYSTEM_POWER_STATE;
typedef enum _DEVICE_POWER_STATE {
    // PowerDeviceD0 is 1, so a zeroed state reads as unspecified, never as a real power state.
    PowerDeviceUnspecified = 0,
    PowerDeviceD0 = 1,
    PowerDeviceD1 = 2,
    PowerDeviceD2 = 3,
    PowerDeviceD3 = 4,
} DEVICE_POWER_STATE;
typedef enum _POWER_STATE_TYPE { SystemPowerState = 0, DevicePowerState = 1 } POWER_STATE_TYPE;
// Which member is meant is given by a POWER_STATE_TYPE beside it, as in a stack location's Power
// parameters.
typedef union _POWER_STATE {
    SYSTEM_POWER_STATE SystemState;
    DEVICE_POWER_STATE DeviceState;
} POWER_STATE;
typedef enum _POWER_ACTION { PowerActionNone = 0, PowerActionSleep = 2, PowerActionShutdown = 4 } POWER_ACTION;

// Properties for IoGetDeviceProperty.
typedef enum _DEVICE_REGISTRY_PROPERTY {
    DevicePropertyDeviceDescription = 0,
    DevicePropertyHardwareID = 1,
    DevicePropertyDriverKeyName = 9,
} DEVICE_REGISTRY_PROPERTY;

// ---------------------------------------------------------------------------------------
// Requests

struct _IO_STACK_LOCATION {
    UCHAR MajorFunction;
    UCHAR MinorFunction;
    UCHAR Flags;
    UCHAR Control;
    // Each parameter takes a pointer-sized slot, so that Others.ArgumentN and the named
    // parameters of a request kind overlay as drivers expect.
    union {
        // On a 64-bit build, Options sits in slot 1, the attribute and share pair in slot 2, and
        // EaLength in slot 3. So Others.Argument4 overlays EaLength.
        struct {
            PVOID SecurityContext;
            alignas(sizeof(void*)) ULONG Options;
            alignas(sizeof(void*)) USHORT FileAttributes;
            USHORT ShareAccess;
            alignas(sizeof(void*)) ULONG EaLength;
        } Create;
        // ByteOffset is 8 bytes, so on a 32-bit build it takes the third and fourth slots.
        struct {
            alignas(sizeof(void*)) ULONG Length;
            alignas(sizeof(void*)) ULONG Key;
            LARGE_INTEGER ByteOffset;
        } Read, Write;
        // IoControlCode sits in the third slot, so Others.Argument3 overlays it and Argument4
        // overlays Type3InputBuffer.
        struct {
            alignas(sizeof(void*)) ULONG OutputBufferLength;
            alignas(sizeof(void*)) ULONG InputBufferLength;
            alignas(sizeof(void*)) ULONG IoControlCode;
            PVOID Type3InputBuffer;
        } DeviceIoControl;
        struct {
            PDEVICE_CAPABILITIES Capabilities;
        } DeviceCapabilities;
        struct {
            PCM_RESOURCE_LIST AllocatedResources;
            PCM_RESOURCE_LIST AllocatedResourcesTranslated;
        } StartDevice;
        struct {
            alignas(sizeof(void*)) ULONG SystemContext;
            alignas(sizeof(void*)) POWER_STATE_TYPE Type;
            alignas(sizeof(void*)) POWER_STATE State;
            alignas(sizeof(void*)) POWER_ACTION ShutdownType;
        } Power;
        struct {
            PVOID Argument1;
            PVOID Argument2;
            PVOID Argument3;
            PVOID Argument4;
        } Others;
    } Parameters;
    PDEVICE_OBJECT DeviceObject;
    PFILE_OBJECT FileObject;
    // Filled in this location through IoSetCompletionRoutine, which writes the next location.
    // IoCopyCurrentIrpStackLocationToNext stops its copy before this field, so the routine and
    // Context are never copied down.
    PIO_COMPLETION_ROUTINE CompletionRoutine;
    PVOID Context;
};

// Bits of a location's Control: the pending mark, and which outcomes call the completion routine.
#define SL_PENDING_RETURNED 0x01
#define SL_INVOKE_ON_CANCEL 0x20
#define SL_INVOKE_ON_SUCCESS 0x40
#define SL_INVOKE_ON_ERROR 0x80

#define IRP_BUFFERED_IO 0x00000010u
#define IRP_DEALLOCATE_BUFFER 0x00000020u
#define IRP_INPUT_OPERATION 0x00000040u

struct _IRP {
    CSHORT Type;
    USHORT Size;
    PMDL MdlAddress;
    ULONG Flags;
    // Which member is meaningful depends on the request; SystemBuffer holds the buffer of buffered
    // I/O.
    union {
        struct _IRP* MasterIrp;
        LONG IrpCount;
        PVOID SystemBuffer;
    } AssociatedIrp;
    LIST_ENTRY ThreadListEntry;
    IO_STATUS_BLOCK IoStatus;
    KPROCESSOR_MODE RequestorMode;
    BOOLEAN PendingReturned;
    // StackCount is the number of locations. CurrentLocation moves together with
    // CurrentStackLocation in the inline routines below.
    CCHAR StackCount;
    CCHAR CurrentLocation;
    BOOLEAN Cancel;  // set under the cancel spin lock
    KIRQL CancelIrql;
    CCHAR ApcEnvironment;
    UCHAR AllocationFlags;
    PIO_STATUS_BLOCK UserIosb;
    PKEVENT UserEvent;
    PDRIVER_CANCEL CancelRoutine;  // exchanged atomically by IoSetCancelRoutine
    PVOID UserBuffer;
    union {
        struct {
            union {
                // DeviceQueueEntry and DriverContext share storage, so a request waiting in a
                // device queue cannot also keep data in DriverContext.
                KDEVICE_QUEUE_ENTRY DeviceQueueEntry;
                struct {
                    PVOID DriverContext[4];
                };
            };
            PETHREAD Thread;
            PCHAR AuxiliaryBuffer;
            LIST_ENTRY ListEntry;
            PIO_STACK_LOCATION CurrentStackLocation;
            PFILE_OBJECT OriginalFileObject;
        } Overlay;
    } Tail;
};

static inline PIO_STACK_LOCATION IoGetCurrentIrpStackLocation(PIRP irp) {
    return irp->Tail.Overlay.CurrentStackLocation;
}
// The next location is one below the current one, so locations are used from the end of the array
// downward.
static inline PIO_STACK_LOCATION IoGetNextIrpStackLocation(PIRP irp) {
    return irp->Tail.Overlay.CurrentStackLocation - 1;
}
// Moves up one location, the inverse of IoSetNextIrpStackLocation. The counter and the pointer
// change together so they stay in step.
static inline void IoSkipCurrentIrpStackLocation(PIRP irp) {
    irp->CurrentLocation++;
    irp->Tail.Overlay.CurrentStackLocation++;
}
static inline void IoSetNextIrpStackLocation(PIRP irp) {
    irp->CurrentLocation--;
    irp->Tail.Overlay.CurrentStackLocation--;
}
// Copies every field before CompletionRoutine, so the next location keeps its own routine and
// Context, then clears Control so no pending or invoke bits pass down. Call it before
// IoSetCompletionRoutine: a copy made afterwards would clear the invoke bits that routine set.
static inline void IoCopyCurrentIrpStackLocationToNext(PIRP irp) {
    PIO_STACK_LOCATION cur = IoGetCurrentIrpStackLocation(irp);
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    memcpy(next, cur, offsetof(IO_STACK_LOCATION, CompletionRoutine));
    next->Control = 0;
}
// Marks the current location, not the next one.
static inline void IoMarkIrpPending(PIRP irp) { IoGetCurrentIrpStackLocation(irp)->Control |= SL_PENDING_RETURNED; }
// Writes routine and context into the next location and picks the outcomes that call it. Control
// is reset first, so an earlier choice is replaced, not merged.
static inline void IoSetCompletionRoutine(PIRP irp, PIO_COMPLETION_ROUTINE routine, PVOID context,
                                          BOOLEAN on_success, BOOLEAN on_error, BOOLEAN on_cancel) {
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->CompletionRoutine = routine;
    next->Context = context;
    next->Control = 0;
    if (on_success) next->Control |= SL_INVOKE_ON_SUCCESS;
    if (on_error) next->Control |= SL_INVOKE_ON_ERROR;
    if (on_cancel) next->Control |= SL_INVOKE_ON_CANCEL;
}

NTKERNELAPI NTSTATUS IoCreateDevice(PDRIVER_OBJECT driver, ULONG extension_size, PUNICODE_STRING name,
                                    ULONG type, ULONG characteristics, BOOLEAN exclusive, PDEVICE_OBJECT* device);
NTKERNELAPI void IoDeleteDevice(PDEVICE_OBJECT device);
NTKERNELAPI NTSTATUS IoCreateSymbolicLink(PUNICODE_STRING link, PUNICODE_STRING target);
NTKERNELAPI NTSTATUS IoDeleteSymbolicLink(PUNICODE_STRING link);
NTKERNELAPI PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT source, PDEVICE_OBJECT target);
NTKERNELAPI void IoDetachDevice(PDEVICE_OBJECT target);
NTKERNELAPI PDEVICE_OBJECT IoGetAttachedDeviceReference(PDEVICE_OBJECT device);
NTKERNELAPI NTSTATUS IoRegisterDeviceInterface(PDEVICE_OBJECT physical_device, const GUID* interface_class,
                                               PUNICODE_STRING reference, PUNICODE_STRING link_name);
NTKERNELAPI NTSTATUS IoSetDeviceInterfaceState(PUNICODE_STRING link_name, BOOLEAN enable);
NTKERNELAPI NTSTATUS IoGetDeviceProperty(PDEVICE_OBJECT physical_device, DEVICE_REGISTRY_PROPERTY property,
                                         ULONG buffer_length, PVOID buffer, PULONG result_length);
NTKERNELAPI NTSTATUS IoRegisterShutdownNotification(PDEVICE_OBJECT device);
NTKERNELAPI void IoUnregisterShutdownNotification(PDEVICE_OBJECT device);

NTKERNELAPI PIRP IoAllocateIrp(CCHAR stack_size, BOOLEAN charge_quota);
NTKERNELAPI void IoInitializeIrp(PIRP irp, USHORT packet_size, CCHAR stack_size);
NTKERNELAPI void IoReuseIrp(PIRP irp, NTSTATUS status);
NTKERNELAPI void IoFreeIrp(PIRP irp);
NTKERNELAPI USHORT IoSizeOfIrp(CCHAR stack_size);
// Builds a device-control request for `device`; its completion copies the output, sets
// `status` and signals `event`, then frees the request.
NTKERNELAPI PIRP IoBuildDeviceIoControlRequest(ULONG code, PDEVICE_OBJECT device, PVOID input, ULONG input_length,
                                               PVOID output, ULONG output_length, BOOLEAN internal,
                                               PKEVENT event, PIO_STATUS_BLOCK status);
NTKERNELAPI NTSTATUS IoCallDriver(PDEVICE_OBJECT device, PIRP irp);
NTKERNELAPI void IoCompleteRequest(PIRP irp, CCHAR priority_boost);
NTKERNELAPI BOOLEAN IoCancelIrp(PIRP irp);
NTKERNELAPI PDRIVER_CANCEL IoSetCancelRoutine(PIRP irp, PDRIVER_CANCEL routine);
NTKERNELAPI void IoAcquireCancelSpinLock(PKIRQL old_irql);
NTKERNELAPI void IoReleaseCancelSpinLock(KIRQL old_irql);

NTKERNELAPI void IoStartPacket(PDEVICE_OBJECT device, PIRP irp, PULONG key, PDRIVER_CANCEL cancel);
NTKERNELAPI void IoStartNextPacket(PDEVICE_OBJECT device, BOOLEAN cancelable);

// Sets up the device's Dpc field with routine. It must come before IoRequestDpc, which queues that
// DPC with irp and context.
NTKERNELAPI void IoInitializeDpcRequest(PDEVICE_OBJECT device, PIO_DPC_ROUTINE routine);
NTKERNELAPI void IoRequestDpc(PDEVICE_OBJECT device, PIRP irp, PVOID context);

// ---------------------------------------------------------------------------------------
// Interrupts

typedef BOOLEAN (*PKSERVICE_ROUTINE)(PKINTERRUPT interrupt, PVOID context);
typedef BOOLEAN (*PKSYNCHRONIZE_ROUTINE)(PVOID context);

// The interrupt object comes back through interrupt; IoDisconnectInterrupt and
// KeSynchronizeExecution both take it.
NTKERNELAPI NTSTATUS IoConnectInterrupt(PKINTERRUPT* interrupt, PKSERVICE_ROUTINE routine, PVOID context,
                                        PKSPIN_LOCK lock, ULONG vector, KIRQL irql, KIRQL synchronize_irql,
                                        KINTERRUPT_MODE mode, BOOLEAN share_vector, KAFFINITY affinity,
                                        BOOLEAN floating_save);
NTKERNELAPI void IoDisconnectInterrupt(PKINTERRUPT interrupt);
NTKERNELAPI BOOLEAN KeSynchronizeExecution(PKINTERRUPT interrupt, PKSYNCHRONIZE_ROUTINE routine, PVOID context);

// ---------------------------------------------------------------------------------------
// Power manager

NTKERNELAPI NTSTATUS PoCallDriver(PDEVICE_OBJECT device, PIRP irp);
NTKERNELAPI void PoStartNextPowerIrp(PIRP irp);
NTKERNELAPI POWER_STATE PoSetPowerState(PDEVICE_OBJECT device, POWER_STATE_TYPE type, POWER_STATE state);

// ---------------------------------------------------------------------------------------
// Registry

#define RTL_REGISTRY_ABSOLUTE 0
#define RTL_REGISTRY_SERVICES 1
#define RTL_REGISTRY_CONTROL 2
#define RTL_REGISTRY_WINDOWS_NT 3
#define RTL_REGISTRY_DEVICEMAP 4
#define RTL_REGISTRY_USER 5
#define RTL_REGISTRY_MAXIMUM 6
#define RTL_REGISTRY_HANDLE 0x40000000u
#define RTL_REGISTRY_OPTIONAL 0x80000000u

// The same definitions as the Win32 registry header, so that both can be included.
#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_MULTI_SZ 7u
#define REG_QWORD 11u

// KEY_READ includes KEY_QUERY_VALUE and KEY_ENUMERATE_SUB_KEYS (0x19 has bits 0x1 and 0x8).
// KEY_WRITE includes KEY_SET_VALUE and KEY_CREATE_SUB_KEY (0x6). KEY_ALL_ACCESS includes all four
// (0x3F).
#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_CREATE_SUB_KEY 0x0004u
#define KEY_ENUMERATE_SUB_KEYS 0x0008u
#define KEY_READ 0x00020019u
#define KEY_WRITE 0x00020006u
#define KEY_ALL_ACCESS 0x000F003Fu

#define REG_OPTION_NON_VOLATILE 0x00000000u
#define REG_OPTION_VOLATILE 0x00000001u
// Values returned through ZwCreateKey's disposition.
#define REG_CREATED_NEW_KEY 0x00000001u
#define REG_OPENED_EXISTING_KEY 0x00000002u

// key_type values for IoOpenDeviceRegistryKey.
#define PLUGPLAY_REGKEY_DEVICE 1
#define PLUGPLAY_REGKEY_DRIVER 2

typedef enum _KEY_INFORMATION_CLASS { KeyBasicInformation = 0, KeyNodeInformation = 1, KeyFullInformation = 2 } KEY_INFORMATION_CLASS;
typedef enum _KEY_VALUE_INFORMATION_CLASS {
    KeyValueBasicInformation = 0,
    KeyValueFullInformation = 1,
    KeyValuePartialInformation = 2,
} KEY_VALUE_INFORMATION_CLASS;

// Name and Data run on to the end of the caller's buffer (flexible array members).
typedef struct _KEY_BASIC_INFORMATION {
    LARGE_INTEGER LastWriteTime;
    ULONG TitleIndex;
    ULONG NameLength;  // bytes
    // NameLength counts bytes, so the name has NameLength / 2 characters; the buffer must hold the
    // header plus NameLength bytes.
    WCHAR Name[];
} KEY_BASIC_INFORMATION, *PKEY_BASIC_INFORMATION;

typedef struct _KEY_VALUE_PARTIAL_INFORMATION {
    ULONG TitleIndex;
    ULONG Type;
    // DataLength counts bytes, and Data holds a value of Type; for example, a REG_DWORD value has
    // DataLength 4.
    ULONG DataLength;
    UCHAR Data[];
} KEY_VALUE_PARTIAL_INFORMATION, *PKEY_VALUE_PARTIAL_INFORMATION;

// relative_to takes an RTL_REGISTRY_* base, and path is read relative to it.
NTKERNELAPI NTSTATUS RtlWriteRegistryValue(ULONG relative_to, PCWSTR path, PCWSTR value_name, ULONG type,
                                           PVOID data, ULONG length);
NTKERNELAPI NTSTATUS RtlDeleteRegistryValue(ULONG relative_to, PCWSTR path, PCWSTR value_name);
NTKERNELAPI NTSTATUS RtlCheckRegistryKey(ULONG relative_to, PWSTR path);
NTKERNELAPI NTSTATUS RtlCreateRegistryKey(ULONG relative_to, PWSTR path);
NTKERNELAPI NTSTATUS IoOpenDeviceRegistryKey(PDEVICE_OBJECT device, ULONG key_type, ACCESS_MASK access, PHANDLE key);
NTKERNELAPI NTSTATUS ZwOpenKey(PHANDLE key, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes);
NTKERNELAPI NTSTATUS ZwCreateKey(PHANDLE key, ACCESS_MASK access, POBJECT_ATTRIBUTES attributes, ULONG title_index,
                                 PUNICODE_STRING klass, ULONG options, PULONG disposition);
NTKERNELAPI NTSTATUS ZwDeleteKey(HANDLE key);
NTKERNELAPI NTSTATUS ZwQueryKey(HANDLE key, KEY_INFORMATION_CLASS klass, PVOID info, ULONG length, PULONG result_length);
NTKERNELAPI NTSTATUS ZwSetValueKey(HANDLE key, PUNICODE_STRING value_name, ULONG title_index, ULONG type, PVOID data,
                                   ULONG size);
NTKERNELAPI NTSTATUS ZwQueryValueKey(HANDLE key, PUNICODE_STRING value_name, KEY_VALUE_INFORMATION_CLASS klass,
                                     PVOID info, ULONG length, PULONG result_length);
NTKERNELAPI NTSTATUS ZwDeleteValueKey(HANDLE key, PUNICODE_STRING value_name);

// ---------------------------------------------------------------------------------------
// Faults

// Stops the system as a failed kernel check does: the kernel layer's fault handler is told
// (by default it prints the codes and aborts the process).
NTKERNELAPI void KeBugCheckEx(ULONG code, ULONG_PTR p1, ULONG_PTR p2, ULONG_PTR p3, ULONG_PTR p4);
// Expands to nothing and never evaluates its argument, so a side effect written inside ASSERT
// never happens.
#define ASSERT(e) ((void)0)
// Likewise checks nothing.
#define PAGED_CODE() ((void)0)

