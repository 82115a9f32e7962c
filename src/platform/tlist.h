// SPDX-License-Identifier: GPL-3.0-or-later
// Intrusive doubly linked ring: elements derive from TListNode and carry
// their own links, so linking and unlinking never allocate.
#pragma once
#include <cstddef>

class TListNode {
public:
    TListNode *prior = nullptr;
    TListNode *next = nullptr;

    // Takes the node out of whatever list holds it; a free node is left alone.
    void Unlink();
    bool IsLinked() const { return next != nullptr || prior != nullptr; }
};

// A ring closed by an embedded head node. The list does not own its elements.
// Walk with First/Next; take the successor before unlinking the current one.
class TList {
public:
    TList();
    virtual ~TList() = default;
    TList(const TList &) = delete;
    TList &operator=(const TList &) = delete;

    virtual void Append(TListNode *node);
    virtual TListNode *First();
    virtual TListNode *Next(TListNode *node);

    static void Unlink(TListNode *node) { node->Unlink(); }
    bool IsEmpty() const { return top.next == &top; }

protected:
    TListNode top;
};

// A fixed pool of equal-sized, zero-filled elements spread over two lists
// (the user gives them their meaning); all elements start in list 0, in
// address order. Each element begins with its TListNode.
class TNodePool {
public:
    TNodePool(int count, size_t size);
    ~TNodePool();
    TNodePool(const TNodePool &) = delete;
    TNodePool &operator=(const TNodePool &) = delete;

    // Unlinks and returns the first element of list idx; null when empty.
    TListNode *Take(int idx);
    // Appends node to list idx.
    void Put(int idx, TListNode *node);
    // List idx itself, to walk it in place.
    TList *List(int idx) { return &lists[idx]; }
    bool Valid() const { return block != nullptr; }

private:
    char *block = nullptr;
    TList lists[2];
};
