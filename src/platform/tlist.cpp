// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/tlist.h"

#include <cstdlib>

void TListNode::Unlink()
{
    if (next) next->prior = prior;
    if (prior) prior->next = next;
    prior = next = nullptr;
}

TList::TList() { top.prior = top.next = &top; }

void TList::Append(TListNode *node)
{
    node->prior = top.prior;
    node->next = &top;
    top.prior->next = node;
    top.prior = node;
}

TListNode *TList::First() { return top.next == &top ? nullptr : top.next; }

TListNode *TList::Next(TListNode *node) { return node->next == &top ? nullptr : node->next; }

TNodePool::TNodePool(int count, size_t size)
{
    if (count <= 0 || size < sizeof(TListNode)) return;
    block = static_cast<char *>(std::calloc(count, size));
    if (!block) return;
    // The zero-filled bytes already are free nodes (both links null).
    for (int i = 0; i < count; i++) lists[0].Append(reinterpret_cast<TListNode *>(block + i * size));
}

TNodePool::~TNodePool() { std::free(block); }

TListNode *TNodePool::Take(int idx)
{
    TListNode *node = lists[idx].First();
    if (node) node->Unlink();
    return node;
}

void TNodePool::Put(int idx, TListNode *node) { lists[idx].Append(node); }
