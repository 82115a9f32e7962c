// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/cmdname.h"

#include <cstdlib>

#include "protocol/packet.h"

const char *CommandName(uint32_t command)
{
    switch (GET_MODE(command)) {
    case CMD_NOP: return "NOP";
    case CMD_ENTRY: return "ENTRY";
    case CMD_EXIT: return "EXIT";
    case CMD_ANSWER_ENTRY: return "ANSWER_ENTRY";
    case CMD_ABSENCE: return "ABSENCE";
    case CMD_OK_GET_LIST: return "OK_GET_LIST";
    case CMD_GET_LIST: return "GET_LIST";
    case CMD_ANSWER_LIST: return "ANSWER_LIST";
    case CMD_IS_GET_LIST2: return "IS_GET_LIST2";
    case CMD_SEND_MSG: return "SEND_MSG";
    case CMD_RECV_MSG: return "RECV_MSG";
    case CMD_READ_MSG: return "READ_MSG";
    case CMD_ANSWER_READ_MSG: return "ANSWER_READ_MSG";
    case CMD_GET_INFO: return "GET_INFO";
    case CMD_SEND_INFO: return "SEND_INFO";
    case CMD_GET_ABSENCE_INFO: return "GET_ABSENCE_INFO";
    case CMD_SEND_ABSENCE_INFO: return "SEND_ABSENCE_INFO";
    case CMD_GET_FILE_DATA: return "GET_FILE_DATA";
    case CMD_RELEASE_FILES: return "RELEASE_FILES";
    case CMD_GET_DIR_FILES: return "GET_DIR_FILES";
    case CMD_GET_PUBKEY: return "GET_PUBKEY";
    case CMD_ANSWER_PUBKEY: return "ANSWER_PUBKEY";
    default: return "?";
    }
}

bool HeaderCommand(const char *buf, int len, uint32_t *command)
{
    // The command is the fifth field: skip four colons.
    int fields = 0, at = 0;
    while (at < len && fields < 4) {
        if (buf[at] == 0) return false;
        if (buf[at++] == ':') fields++;
    }
    if (fields < 4 || at >= len) return false;
    char *end = nullptr;
    *command = uint32_t(strtoul(buf + at, &end, 10));
    return end != buf + at;
}
