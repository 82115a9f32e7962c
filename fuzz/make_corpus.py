#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/ from
# the wire examples: a datagram of every command, list pages, key answers and
# key blobs from the test vectors, descriptors, request lines, folder-stream
# headers, settings text and command lines. Run it again after changing it;
# it replaces the folders it writes.
import hashlib
import os
import shutil
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
VECTORS = os.path.join(HERE, "..", "tests", "platform", "data", "cryptoapi.txt")

CMD = {
    "NOP": 0x00, "ENTRY": 0x01, "EXIT": 0x02, "ANSWER_ENTRY": 0x03, "ABSENCE": 0x04,
    "OK_GET_LIST": 0x11, "GET_LIST": 0x12, "ANSWER_LIST": 0x13, "IS_GET_LIST2": 0x18,
    "SEND_MSG": 0x20, "RECV_MSG": 0x21, "READ_MSG": 0x30, "ANSWER_READ_MSG": 0x32,
    "GET_INFO": 0x40, "SEND_INFO": 0x41, "GET_ABSENCE_INFO": 0x50, "SEND_ABSENCE_INFO": 0x51,
    "GET_FILE_DATA": 0x60, "RELEASE_FILES": 0x61, "GET_DIR_FILES": 0x62,
    "GET_PUBKEY": 0x72, "ANSWER_PUBKEY": 0x73,
}
OPT = {"ABSENCE": 0x100, "SENDCHECK": 0x100, "SEALED": 0x200, "READCHECK": 0x100000,
       "LOCKED": 0x8000, "FILEATTACH": 0x200000, "ENCRYPT": 0x400000, "DIALUP": 0x10000,
       "RETRY": 0x4000}


def vectors():
    out = {}
    with open(VECTORS) as f:
        for line in f:
            if "=" in line and not line.startswith("#"):
                k, v = line.strip().split("=", 1)
                out[k] = bytes.fromhex(v)
    return out


def wire(no, command, body=b"", ext=None, user=b"alice", host=b"PC01"):
    head = b"1:%d:%s:%s:%d:" % (no, user, host, command)
    s = head + body + b"\0"
    if ext is not None:
        s += ext + b"\0"
    return s


def list_entry(user, host, status, addr, port, nick=b"", group=b""):
    netport = struct.unpack("<H", struct.pack(">H", port))[0]
    return b"\a".join([user, host, b"%d" % status, addr, b"%d" % netport,
                       nick or b"\b", group or b"\b"]) + b"\a"


def list_page(nxt, entries):
    return b"%5d\a%5d\a" % (nxt, len(entries)) + b"".join(entries)


def pubkey_modulus_hex(blob):
    # PUBLICKEYBLOB: 20-byte header, then the modulus least significant byte first.
    return blob[20:][::-1].hex().upper().encode()


def datagrams(v):
    page = list_page(0, [list_entry(b"alice", b"PC01", 256, b"192.168.1.5", 2425, b"Alice"),
                         list_entry(b"bob", b"PC02", 0x10000, b"10.0.0.6", 2426)])
    mod = pubkey_modulus_hex(v["rsa1024.pubblob"])
    desc = b"0:notes.txt:1a:5f5e100:1:\a1:photos:0:5f5e100:2:\a"
    return {
        "nop": wire(1, CMD["NOP"]),
        "entry": wire(2, CMD["ENTRY"] | OPT["ENCRYPT"] | OPT["FILEATTACH"], b"Alice", b"Sales"),
        "entry_dialup": wire(3, CMD["ENTRY"] | OPT["DIALUP"], b"Dial", b""),
        "exit": wire(4, CMD["EXIT"], b"Alice"),
        "answer_entry": wire(5, CMD["ANSWER_ENTRY"], b"Alice", b"Sales"),
        "absence": wire(6, CMD["ABSENCE"] | OPT["ABSENCE"], b"Alice[\xc0\xeb\xbf\xaa]", b""),
        "is_get_list2": wire(7, CMD["IS_GET_LIST2"] | OPT["RETRY"], b"Alice", b"G"),
        "ok_get_list": wire(8, CMD["OK_GET_LIST"]),
        "get_list": wire(9, CMD["GET_LIST"], b"0"),
        "answer_list": wire(10, CMD["ANSWER_LIST"], page),
        "send_msg": wire(11, CMD["SEND_MSG"] | OPT["SENDCHECK"], b"hello\r\nworld"),
        "send_msg_sealed": wire(12, CMD["SEND_MSG"] | OPT["SENDCHECK"] | OPT["SEALED"] |
                                OPT["READCHECK"] | OPT["LOCKED"], b"sealed"),
        "send_msg_files": wire(13, CMD["SEND_MSG"] | OPT["SENDCHECK"] | OPT["FILEATTACH"],
                               b"files", desc),
        "send_msg_encrypted": wire(14, CMD["SEND_MSG"] | OPT["SENDCHECK"] | OPT["ENCRYPT"],
                                   b"20002:" + v["rsa1024.python_cipher_le"].hex().encode() +
                                   b":00112233445566778899aabbccddeeff"),
        "recv_msg": wire(15, CMD["RECV_MSG"], b"11"),
        "read_msg": wire(16, CMD["READ_MSG"], b"12"),
        "answer_read_msg": wire(17, CMD["ANSWER_READ_MSG"], b"12"),
        "get_info": wire(18, CMD["GET_INFO"]),
        "send_info": wire(19, CMD["SEND_INFO"], b"Win32 ed. Ver2.05"),
        "get_absence_info": wire(20, CMD["GET_ABSENCE_INFO"]),
        "send_absence_info": wire(21, CMD["SEND_ABSENCE_INFO"], b"away"),
        "get_file_data": wire(22, CMD["GET_FILE_DATA"], b"4d2:0:0"),
        "release_files": wire(23, CMD["RELEASE_FILES"], b"13"),
        "get_dir_files": wire(24, CMD["GET_DIR_FILES"], b"4d2:1"),
        "get_pubkey": wire(25, CMD["GET_PUBKEY"], b"21003"),
        "answer_pubkey": wire(26, CMD["ANSWER_PUBKEY"], b"21003:10001-" + mod),
    }


def frame(datagram, ctl=0, source=5):
    return struct.pack("<BBH", ctl, source, len(datagram)) + datagram


def dispatch_seeds(grams):
    # A leading options byte (bit 0 ListGet, 1 ExtendEntry, 6 a share offered).
    seeds = {name: b"\x00" + frame(d) for name, d in grams.items()}
    # A list fetch: the asked peer says yes and hands over a page, then the timers run out.
    seeds["fetch"] = (b"\x01" + frame(grams["nop"], ctl=0x40) + frame(grams["ok_get_list"]) +
                      frame(grams["answer_list"]) + frame(grams["nop"], ctl=0x03) +
                      frame(grams["nop"], ctl=0x03))
    # Nobody answers the first ask; the page comes after the retry.
    seeds["fetch_retry"] = (b"\x01" + frame(grams["nop"], ctl=0x43) + frame(grams["ok_get_list"]) +
                            frame(grams["answer_list"]) + frame(grams["nop"], ctl=0x05))
    seeds["serve_list"] = (b"\x00" + frame(grams["entry"], ctl=0x02) + frame(grams["is_get_list2"]) +
                           frame(grams["get_list"]))
    seeds["refresh_and_timers"] = (b"\x02" + frame(grams["entry"], ctl=0x80) +
                                   frame(grams["nop"], ctl=0x3C) + frame(grams["answer_entry"], ctl=0x02))
    seeds["shares_released"] = (b"\x40" + frame(grams["entry"]) + frame(grams["release_files"]) +
                                frame(grams["exit"]))
    seeds["message_then_read"] = b"\x00" + frame(grams["send_msg_sealed"]) + frame(grams["read_msg"])
    # The target's two outgoing messages (1000 to alice and bob, 1001 sealed
    # to alice and carol, who are asked for their keys) and the incoming
    # messages' read notices, numbered from 5000.
    seeds["acks"] = (b"\x00" + frame(wire(30, CMD["RECV_MSG"], b"1000")) +
                     frame(wire(31, CMD["RECV_MSG"], b"1000", user=b"bob", host=b"PC02"), source=6))
    seeds["key_then_ack"] = (b"\x00" + frame(grams["answer_pubkey"]) + frame(wire(32, CMD["RECV_MSG"], b"1001")))
    seeds["retries_run_out"] = b"\x00" + frame(grams["nop"], ctl=0x07) + frame(grams["nop"], ctl=0x07)
    seeds["read_notice_answered"] = (b"\x00" + frame(grams["send_msg_sealed"], ctl=0x02) +
                                     frame(wire(33, CMD["ANSWER_READ_MSG"], b"5003")))
    return seeds


def pktinfo(ifindex, spec_dst, addr):
    """One IP_PKTINFO control message as recvmsg fills it on x86-64."""
    return struct.pack("=QiiiII", 28, 0, 8, ifindex, spec_dst, addr) + bytes(4)


def udprecv_seeds(grams):
    def one(gram, control, source=b"\x0a\x00\x00\x05"):
        return b"\x10" + source + b"\x09\x79" + part(control) + part(gram)
    local = struct.unpack("=I", bytes([10, 0, 0, 1]))[0]
    other = struct.unpack("=I", bytes([192, 168, 1, 1]))[0]
    return {"eth0": one(grams["entry"], pktinfo(2, local, local)),
            "wlan0_other_subnet": one(grams["answer_entry"], pktinfo(3, 0, other),
                                      source=b"\xc0\xa8\x07\x09"),
            "unknown_if": one(grams["send_msg"], pktinfo(9, local, local)),
            "two": one(grams["nop"], pktinfo(7, 0, 0) + pktinfo(2, local, local)),
            "none": one(grams["exit"], b"")}


def container(privblob):
    return b"BRKC" + bytes([1, 0x03, 0, 0]) + privblob


def part(b):
    return struct.pack("<H", len(b)) + b


SETTINGS = ("[software]\n"
            "Varnelo\\TavokEng\\%40=sz:Ver2.05\n"
            "Varnelo\\TavokEng\\NickNameStr=sz:\u5f20\u4e09\n"
            "Varnelo\\TavokEng\\GroupNameStr=sz:Sales\n"
            "Varnelo\\TavokEng\\DialUpCheck=dword:00000001\n"
            "Varnelo\\TavokEng\\ListGet=dword:00000001\n"
            "Varnelo\\TavokEng\\ListGetMSec=dword:00000bb8\n"
            "Varnelo\\TavokEng\\AllowSendList=dword:00000001\n"
            "Varnelo\\TavokEng\\lastSave=sz:/home/user/Downloads\n"
            "Varnelo\\TavokEng\\BroadCast\\1=sz:10.0.0.255\n"
            "Varnelo\\TavokEng\\AbsenceStr\\AbsenceHead0=sz:\u4e8b\n"
            "Varnelo\\TavokEng\\AbsenceStr\\AbsenceStr0=sz:\u6709\u4e8b\u4e0d\u5728\\r\\n\n"
            "Varnelo\\TavokEng\\PrivBlob=hex:0a,ff,00,01\n"
            "Varnelo\\TavokEng\\HostInfo\\1\\UserName=sz:bob\n"
            "Varnelo\\TavokEng\\HostInfo\\1\\Priority=dword:ffffffff\n"
            "Varnelo\\TavokEng\\Fonts\\SendEdit\\FaceName=sz:\u5b8b\u4f53\n").encode()


def netlink(kind, payload):
    """One netlink message, padded to four bytes as the kernel sends it."""
    size = 16 + len(payload)
    return (struct.pack("=IHHII", size, kind, 0, 1, 0) + payload).ljust((size + 3) & ~3, b"\x00")


def seeds_by_target(v):
    grams = datagrams(v)
    page3 = list_page(0, [list_entry(b"alice", b"PC01", 256, b"192.168.1.5", 2425, b"Alice"),
                          list_entry(b"bob", b"PC02", 0x600000, b"192.168.1.6", 2426),
                          list_entry(b"carol", b"PC03", 0, b"10.0.0.7", 2425, b"Carol", b"Sales")])
    mod1024 = pubkey_modulus_hex(v["rsa1024.pubblob"])
    mod512 = pubkey_modulus_hex(v["rsa512.pubblob"])
    head = b"002f:a.txt:000000005:101:14=5f5e100:16=5f5e0ff:"
    return {
        "packet_fuzz": grams,
        "dispatch_fuzz": dispatch_seeds(grams),
        "udprecv_fuzz": udprecv_seeds(grams),
        "listpage_fuzz": {"one": list_page(0, [list_entry(b"alice", b"PC01", 256, b"192.168.1.5",
                                                          2425, b"Alice")]),
                          "three": page3, "cut": b"   40\a   10\a" + page3[12:]},
        "pubkey_fuzz": {"rsa1024": b"20002:10001-" + mod1024, "rsa512": b"1001:10001-" + mod512},
        "decrypt_fuzz": {"wire": b"\x00" + b"20002:" + v["rsa1024.python_cipher_le"].hex().encode() +
                                 b":00112233445566778899aabbccddeeff",
                         "rc2": b"\x00" + b"1001:" + v["rc2.python.simpleblob"][12:][::-1].hex().encode() +
                                b":" + v["rc2.python.cipher"].hex().encode(),
                         "text": b"\x01hello\nworld", "cipher": b"\x02" + v["rc2.python.cipher"]},
        "encrypt_fuzz": {"own1024": b"\x01" + bytes(8) + part(b"") + b"hello\nworld",
                         "own512": b"\x03" + bytes(8) + part(b"") + "\u4f60\u597d".encode("gb18030"),
                         "peer1024": b"\x00" + struct.pack("<II", 0x20002, 0x10001) +
                                     part(v["rsa1024.pubblob"][20:]) + b"text",
                         "peer512": b"\x00" + struct.pack("<II", 0x1001, 0x10001) +
                                    part(v["rsa512.pubblob"][20:]) + b"text"},
        "descriptor_fuzz": {"parse": b"\x00" + b"0:notes.txt:1a:5f5e100:1:\a1:photos:0:5f5e100:2:\a",
                            "colons": b"\x00" + b"0:10::30 notes.txt:1a:5f5e100:1:14=5f5e100:\a",
                            "round": b"\x01notes.txt\x00photos"},
        "request_fuzz": {"file": b"1:77:bob:PC9:96:4d2:0:0:", "dir": b"1:77:bob:PC9:98:4d2:1:",
                         "offset": b"1:77:bob:PC9:96:4d2:0:3e8:"},
        "stream_fuzz": {"file": head + b"hello",
                        "folder": b"0024:dir:000000000:2:14=5f5e100:" + head + b"hello" + b"000b:.:0:3:" +
                                  b"000b:.:0:3:"},
        "token_hex_fuzz": {"tokens": b":\x10a::b:c", "hex": b"\x00\x20" + b"0123456789abcdef",
                           "pua": b"\x00\x05" + "\ue78d\ue81e\ue816".encode(),
                           "fourbyte": b"\x00\x05" + b"\x82\x35\x90\x37\x84\x31\x82\x36"},
        "settings_fuzz": {"settings": SETTINGS},
        "keychain_fuzz": {"password": bytes([1, 7]) + part(container(v["rsa1024.privblob"])) +
                                      part(container(v["rsa512.privblob"])) + part(bytes(range(32))) +
                                      part(v["rsa1024.privblob"]) + part(bytes(24)) + part(b"secret"),
                          "protect": bytes([2, 7]) + part(container(v["rsa1024.privblob"])) +
                                     part(container(v["rsa512.privblob"])) + part(bytes(range(32))) +
                                     part(bytes(600)) + part(bytes(60)) + part(b""),
                          "plain": bytes([3, 3]) + part(container(v["rsa1024.privblob"])) +
                                   part(container(v["rsa512.privblob"])) + part(b"") +
                                   part(v["rsa1024.privblob"]) + part(b"") + part(b"")},
        "netif_fuzz": {"newlink": b"\x00" + netlink(16, bytes(16)),
                       "route_then_addr": b"\x00" + netlink(24, bytes(28)) + netlink(20, bytes(9)),
                       "cut": b"\x00" + netlink(21, bytes(8))[:-3],
                       "skip": b"\x01\x40" + part(b"docker0") + b"eth* docker*,veth*;wg?"},
        "displaysafe_fuzz": {"title": b"\x00" + b"\x1b]0;owned\x07\x1b[2Jname\rover",
                             "c1": b"\x01" + "a\u009bb\u0085c\n\td\x7f".encode(),
                             "cjk": b"\x00" + "\u5f20\u4e09 \U0001f600".encode(),
                             "broken": b"\x01" + b"\xc2\xe0\x80\xed\xa0\x80\xf4\x90\x80\x80ok"},
        "filerecv_fuzz": {"whole": b"\x00" + struct.pack("<I", 5) + part(b"a.txt") + part(b"") + b"hello",
                          "longer": b"\x02" + struct.pack("<I", 3) + part(b"b.bin") + part(b"") + b"abcdef",
                          "cut": b"\x04" + struct.pack("<I", 100) + part(b"c") + part(b"") + b"xyz",
                          "resume": b"\x01" + struct.pack("<I", 8) + part(b"d.txt") + part(b"1234") +
                                    b"5678",
                          "unsafe": b"\x00" + struct.pack("<I", 2) + part(b"../e") + part(b"") + b"hi",
                          "control": b"\x00" + struct.pack("<I", 2) + part(b"a\nb") + part(b"") + b"hi"},
        "fileserver_fuzz": {"file": b"\x00" + part(b"1:77:bob:PC9:96:4d2:0:0:"),
                            "folder": b"\x00" + part(b"1:78:bob:PC9:98:4d2:1:"),
                            "large_offset": b"\x00" + part(b"1:79:bob:PC9:96:4d2:2:3e8:"),
                            "hang_up": b"\x01" + part(b"1:80:bob:PC9:96:4d2:2:0:") +
                                       part(b"1:81:bob:PC9:96:4d2:2:0:"),
                            "silent_then_ask": b"\x08" + part(b"") + part(b"1:82:bob:PC9:98:4d2:1:"),
                            "negative": b"\x02" + part(b"1:83:bob:PC9:96:4d2:0:-5:")},
        "instance_fuzz": {"raise_twice": b"\x00" + part(b"raise\nraise\n"),
                          "junk_then_diagnose": b"\x00" + part(b"junk\ndiagnose\n") + part(b"raise\n"),
                          "long_line": b"\x00" + part(b"x" * 5000 + b"\nraise\n"),
                          "idle": b"\x06" + part(b"") + part(b"rai"),
                          "many": b"\x00" + b"".join(part(b"raise\n") for _ in range(36)),
                          "client": b"\x01" + b"diagnosis 11\nhello\x1b]0;x\n",
                          "client_short": b"\x01" + b"diagnosis 400\nabc",
                          "client_c1": b"\x01" + b"diagnosis 6\n\xc2\x9bab\r\n"},
        "cmdline_fuzz": {"send": b"2426 /MSG /LOG /SEAL 10.0.0.5 two  words",
                         "nic": b"/NIC 10.203.0.2", "port": b"67961", "negative": b"-5 /MSG host text",
                         "bare": b"/MSG", "other": b"/X y"},
    }


def main():
    out = os.path.join(HERE, "corpus")
    v = vectors()
    for target, seeds in seeds_by_target(v).items():
        folder = os.path.join(out, target)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        for name, data in seeds.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
    print("corpora written to", out, file=sys.stderr)


if __name__ == "__main__":
    main()
