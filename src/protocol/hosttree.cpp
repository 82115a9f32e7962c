// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/hosttree.h"

#include <cstring>
#include <new>

#include "protocol/hostlist.h"

HostTree::~HostTree()
{
    FreeAll(root);
    while (spare) {
        Node *next = spare->child[0];
        delete spare;
        spare = next;
    }
}

void HostTree::FreeAll(Node *nd)
{
    if (!nd) return;
    if (!nd->leaf)
        for (int c = 0; c < nd->n; c++) FreeAll(nd->child[c]);
    delete nd;
}

int HostTree::Height() const
{
    int h = 0;
    for (const Node *nd = root; nd; nd = nd->leaf ? nullptr : nd->child[0]) h++;
    return h;
}

int HostTree::SizeOf(const Node *nd)
{
    if (nd->leaf) return nd->n;
    int total = 0;
    for (int c = 0; c < nd->n; c++) total += nd->size[c];
    return total;
}

bool HostTree::Reserve()
{
    // A split on every level and a new root at most.
    int need = Height() + 1;
    while (spareCnt < need) {
        Node *nd = new (std::nothrow) Node;
        if (!nd) return false;
        nd->child[0] = spare;
        spare = nd;
        spareCnt++;
    }
    return true;
}

HostTree::Node *HostTree::TakeSpare()
{
    Node *nd = spare;
    spare = nd->child[0];
    spareCnt--;
    nd->n = 0;
    nd->leaf = true;
    return nd;
}

// Emptied nodes serve the next inserts, as many as a tree of any size may
// need for one (its height stays below kSpareKeep); the rest go.
void HostTree::Release(Node *nd)
{
    constexpr int kSpareKeep = 8;
    if (spareCnt >= kSpareKeep) {
        delete nd;
        return;
    }
    nd->child[0] = spare;
    spare = nd;
    spareCnt++;
}

Host *HostTree::Find(const HostIdent *ident, int *pos) const
{
    int rank = 0;
    const Node *nd = root;
    if (!nd) {
        if (pos) *pos = 0;
        return nullptr;
    }
    while (!nd->leaf) {
        // The last child whose first record does not sort after ident.
        int low = 1, high = nd->n - 1, c = 0;
        while (low <= high) {
            int mid = (low + high) / 2;
            if (cmp(ident, &nd->item[mid]->hostSub) >= 0) {
                c = mid;
                low = mid + 1;
            } else {
                high = mid - 1;
            }
        }
        if (pos)
            for (int i = 0; i < c; i++) rank += nd->size[i];
        nd = nd->child[c];
    }
    int low = 0, high = nd->n - 1;
    while (low <= high) {
        int mid = (low + high) / 2;
        int r = cmp(ident, &nd->item[mid]->hostSub);
        if (r == 0) {
            if (pos) *pos = rank + mid;
            return nd->item[mid];
        }
        if (r > 0)
            low = mid + 1;
        else
            high = mid - 1;
    }
    if (pos) *pos = rank + low;
    return nullptr;
}

Host *HostTree::At(int pos) const
{
    if (pos < 0 || pos >= count) return nullptr;
    if (finger && pos >= fingerStart && pos < fingerStart + finger->n) return finger->item[pos - fingerStart];
    const Node *nd = root;
    int start = 0;
    while (!nd->leaf) {
        int c = 0;
        while (pos - start >= nd->size[c]) start += nd->size[c++];
        nd = nd->child[c];
    }
    finger = nd;
    fingerStart = start;
    return nd->item[pos - start];
}

// Moves the upper half of a full node into a new right sibling.
HostTree::Node *HostTree::Split(Node *nd)
{
    Node *right = TakeSpare();
    right->leaf = nd->leaf;
    int keep = CAP / 2, moved = nd->n - keep;
    std::memcpy(right->item, nd->item + keep, sizeof(Host *) * moved);
    if (!nd->leaf) {
        std::memcpy(right->child, nd->child + keep, sizeof(Node *) * moved);
        std::memcpy(right->size, nd->size + keep, sizeof(int) * moved);
    }
    right->n = moved;
    nd->n = keep;
    return right;
}

// Returns the new right sibling when nd had to split.
HostTree::Node *HostTree::InsertRec(Node *nd, int pos, Host *h)
{
    if (nd->leaf) {
        std::memmove(nd->item + pos + 1, nd->item + pos, sizeof(Host *) * (nd->n - pos));
        nd->item[pos] = h;
        nd->n++;
    } else {
        // Ranks at a boundary go to the end of the left child.
        int c = 0;
        while (c < nd->n - 1 && pos > nd->size[c]) pos -= nd->size[c++];
        Node *right = InsertRec(nd->child[c], pos, h);
        nd->size[c]++;
        nd->item[c] = nd->child[c]->item[0];
        if (right) {
            int moved = SizeOf(right);
            int at = c + 1, tail = nd->n - at;
            std::memmove(nd->item + at + 1, nd->item + at, sizeof(Host *) * tail);
            std::memmove(nd->child + at + 1, nd->child + at, sizeof(Node *) * tail);
            std::memmove(nd->size + at + 1, nd->size + at, sizeof(int) * tail);
            nd->item[at] = right->item[0];
            nd->child[at] = right;
            nd->size[at] = moved;
            nd->size[c] -= moved;
            nd->n++;
        }
    }
    return nd->n == CAP ? Split(nd) : nullptr;
}

void HostTree::InsertAt(int pos, Host *h)
{
    finger = nullptr;
    if (!root) root = TakeSpare();
    Node *right = InsertRec(root, pos, h);
    if (right) {
        Node *top = TakeSpare();
        top->leaf = false;
        top->n = 2;
        top->child[0] = root;
        top->child[1] = right;
        top->size[1] = SizeOf(right);
        top->size[0] = count + 1 - top->size[1];
        top->item[0] = root->item[0];
        top->item[1] = right->item[0];
        root = top;
    }
    count++;
}

void HostTree::EraseSlot(Node *nd, int c)
{
    int tail = nd->n - c - 1;
    std::memmove(nd->item + c, nd->item + c + 1, sizeof(Host *) * tail);
    if (!nd->leaf) {
        std::memmove(nd->child + c, nd->child + c + 1, sizeof(Node *) * tail);
        std::memmove(nd->size + c, nd->size + c + 1, sizeof(int) * tail);
    }
    nd->n--;
}

// Appends child c + 1 to child c and drops it.
void HostTree::Merge(Node *nd, int c)
{
    Node *left = nd->child[c], *right = nd->child[c + 1];
    std::memcpy(left->item + left->n, right->item, sizeof(Host *) * right->n);
    if (!left->leaf) {
        std::memcpy(left->child + left->n, right->child, sizeof(Node *) * right->n);
        std::memcpy(left->size + left->n, right->size, sizeof(int) * right->n);
    }
    left->n += right->n;
    nd->size[c] += nd->size[c + 1];
    EraseSlot(nd, c + 1);
    Release(right);
}

// A child down to a quarter joins a neighbour when both fit in one node, so
// nodes stay at least a quarter full on average and the height logarithmic.
void HostTree::MergeSmall(Node *nd, int c)
{
    if (nd->child[c]->n >= CAP / 4) return;
    if (c + 1 < nd->n && nd->child[c]->n + nd->child[c + 1]->n < CAP)
        Merge(nd, c);
    else if (c > 0 && nd->child[c - 1]->n + nd->child[c]->n < CAP)
        Merge(nd, c - 1);
}

void HostTree::RemoveRec(Node *nd, int pos)
{
    if (nd->leaf) {
        EraseSlot(nd, pos);
        return;
    }
    int c = 0;
    while (pos >= nd->size[c]) pos -= nd->size[c++];
    Node *ch = nd->child[c];
    RemoveRec(ch, pos);
    if (ch->n == 0) {
        Release(ch);
        EraseSlot(nd, c);
        return;
    }
    nd->size[c]--;
    nd->item[c] = ch->item[0];
    MergeSmall(nd, c);
}

void HostTree::ShrinkRoot()
{
    while (root && !root->leaf && root->n == 1) {
        Node *only = root->child[0];
        Release(root);
        root = only;
    }
    if (root && root->n == 0) {
        Release(root);
        root = nullptr;
    }
}

void HostTree::RemoveAt(int pos)
{
    if (pos < 0 || pos >= count) return;
    finger = nullptr;
    RemoveRec(root, pos);
    count--;
    ShrinkRoot();
}
