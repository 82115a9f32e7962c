// SPDX-License-Identifier: GPL-3.0-or-later
// The records of one host-list key in sorted order, held in a counted B+ tree
// so that insert and remove stay O(log n) with 100,000 peers while a record is
// still found by its position (rank) as in a sorted array. Every node keeps
// its first record in item[0]; an inner node keeps, per child, the child's
// first record and the number of records below it.
#pragma once
#include <cstdint>

struct Host;
struct HostIdent;

class HostTree {
public:
    using Cmp = int (*)(const HostIdent *, const HostIdent *);

    explicit HostTree(Cmp cmp) : cmp(cmp) {}
    ~HostTree();
    HostTree(const HostTree &) = delete;
    HostTree &operator=(const HostTree &) = delete;

    int Count() const { return count; }
    // The equal record, or null; *pos (when given) gets its rank, else the
    // rank at which ident would go (the result of a binary search over the
    // sorted records). Without pos no rank is counted.
    Host *Find(const HostIdent *ident, int *pos) const;
    // Holds the nodes one insert may need, so that InsertAt cannot fail
    // halfway; false when out of memory (nothing changed).
    bool Reserve();
    // Stores h at rank pos (0..Count()); Reserve must have succeeded first.
    void InsertAt(int pos, Host *h);
    // Removes the record at rank pos (0..Count()-1).
    void RemoveAt(int pos);
    // The record at rank pos or null. Walking the ranks in order costs O(1)
    // per step: the last leaf found is remembered until the tree changes
    // (so even this const call is for one thread at a time, the main one).
    Host *At(int pos) const;
    // Removes every record for which drop(h) holds, calling gone(h) for each
    // right after it left its leaf (gone may free it: no record is compared
    // afterwards). O(n).
    template <class Drop, class Gone> int RemoveIf(Drop &drop, Gone &gone);

private:
    static constexpr int CAP = 64;  // a node splits when it reaches CAP
    struct Node {
        int n = 0;
        bool leaf = true;
        Host *item[CAP];
        Node *child[CAP];  // inner nodes only
        int size[CAP];  // inner nodes only
    };

    Cmp cmp;
    Node *root = nullptr;
    int count = 0;
    Node *spare = nullptr;  // reserved nodes, linked through child[0]
    int spareCnt = 0;
    mutable const Node *finger = nullptr;  // leaf of the last At, with its first rank
    mutable int fingerStart = 0;

    Node *TakeSpare();
    void Release(Node *nd);
    void FreeAll(Node *nd);
    int Height() const;
    Node *InsertRec(Node *nd, int pos, Host *h);
    Node *Split(Node *nd);
    void RemoveRec(Node *nd, int pos);
    void Merge(Node *nd, int c);
    void MergeSmall(Node *nd, int c);
    void EraseSlot(Node *nd, int c);
    void ShrinkRoot();
    static int SizeOf(const Node *nd);
    template <class Drop, class Gone> int FilterRec(Node *nd, Drop &drop, Gone &gone);
};

template <class Drop, class Gone> int HostTree::RemoveIf(Drop &drop, Gone &gone)
{
    if (!root) return 0;
    finger = nullptr;
    int before = count;
    count = FilterRec(root, drop, gone);
    ShrinkRoot();
    return before - count;
}

// Returns the records left below nd; emptied children are released and
// small neighbours merged.
template <class Drop, class Gone> int HostTree::FilterRec(Node *nd, Drop &drop, Gone &gone)
{
    if (nd->leaf) {
        int kept = 0;
        for (int i = 0; i < nd->n; i++) {
            Host *h = nd->item[i];
            if (drop(h))
                gone(h);
            else
                nd->item[kept++] = h;
        }
        nd->n = kept;
        return kept;
    }
    int total = 0;
    for (int c = 0; c < nd->n;) {
        int left = FilterRec(nd->child[c], drop, gone);
        if (left == 0) {
            Release(nd->child[c]);
            EraseSlot(nd, c);
            continue;
        }
        nd->size[c] = left;
        nd->item[c] = nd->child[c]->item[0];
        total += left;
        c++;
    }
    for (int c = 0; c + 1 < nd->n;) {
        if (nd->child[c]->n + nd->child[c + 1]->n < CAP)
            Merge(nd, c);
        else
            c++;
    }
    return total;
}
