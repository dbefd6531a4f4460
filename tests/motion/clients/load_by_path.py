"""Loads libDrevMotion32.so by path with ctypes and checks the board-information calls.

Usage: load_by_path.py <path to libDrevMotion32.so>; exits 0 when every check holds.
"""
import ctypes
import os
import sys


def main(path):
    lib = ctypes.CDLL(path)
    for name in ("drev_get_motion_board_info", "_drev_get_motion_board_info"):
        fn = getattr(lib, name)
        fn.argtypes = [ctypes.c_int32, ctypes.c_int32, ctypes.POINTER(ctypes.c_uint32)]
        fn.restype = ctypes.c_int32
        value = ctypes.c_uint32(0)
        status = fn(5, 2060, ctypes.byref(value))
        assert status == 0, (name, status)
        assert value.value == 0x06133002, (name, hex(value.value))

    gx = lib.drev_GX_get_motion_board_info
    gx.restype = ctypes.c_int32
    ring, value, flag = ctypes.c_uint32(), ctypes.c_uint32(), ctypes.c_uint32()
    text = ctypes.create_string_buffer(16)
    size = ctypes.c_uint32(len(text))
    status = gx(0, 17, ctypes.byref(ring), ctypes.byref(value), ctypes.byref(flag), text, ctypes.byref(size))
    assert status == 0 and text.value == b"06133002" and size.value == 9, (status, text.value, size.value)

    status_fn = lib.drev_read_axis_status_rtn
    status_fn.restype = ctypes.c_int32
    word = ctypes.c_uint16(0)
    assert status_fn(20, 1, ctypes.byref(word)) == -70012  # board 20 is not in the machine

    # The default machine (no QV_MACHINE) has a simulated PCI-H594 as board 1.
    if "QV_MACHINE" not in os.environ:
        name_fn = lib.drev_get_motion_board_name
        name_fn.restype = ctypes.c_int32
        text = ctypes.create_string_buffer(32)
        size = ctypes.c_uint32(len(text))
        status = name_fn(1, text, ctypes.byref(size))
        assert status == 0 and text.value == b"PCI-H594" and size.value == 9, (status, text.value, size.value)
    print("DrevMotion32 loaded by path: checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
