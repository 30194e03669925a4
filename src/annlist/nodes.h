// List nodes, and the stretches that nodes hold, come from large zero-filled
// chunks: one allocation for thousands of them, close together in memory in
// the order they were made, and all of them released at once.
#pragma once

#include "annlist.h"

// A zero-filled node, or null when memory ran out (reported as `what`).
ann_node* new_node(const char* what);

// A zero-filled stretch node, its stretch beside it in memory, or null
// when memory ran out.
ann_node* new_stretch_node();

// Gives n back for reuse, a stretch node with its stretch; an aux is the
// caller's to release.
void release_node(ann_node* n);

// Holds aux, an owned copy, for a node; returns its number (aux_texts), or
// 0 when memory ran out (aux is then the caller's still).
uint32_t hold_aux(unsigned char* aux);

// Releases the aux of number n, which no node holds any more.
void drop_aux(uint32_t n);

// Releases every aux text held, and their table.
void release_auxes();

// Releases every node and every stretch at once.
void release_nodes();
