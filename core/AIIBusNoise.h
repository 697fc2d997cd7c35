#pragma once

#include <array>
#include <cstdint>
#include <span>

// One byte value with its relative frequency.
struct AIIWeightedByte {
    uint8_t value;
    uint16_t weight;
};

// What the data bus holds when nothing drives it: the video circuitry's last fetch, which
// in text and lores screens is mostly spaces ($A0) and zero bytes. The weights are counts
// per 10000 reads of unused slot space on a running machine.
inline constexpr std::array<AIIWeightedByte, 40> kAIIBusNoiseTable = {{
    {0x00, 3554}, {0x02, 7},   {0x04, 10},  {0x23, 28},  {0x60, 22},  {0xA0, 3596},
    {0xA5, 36},   {0xA8, 29},  {0xA9, 11},  {0xAF, 236}, {0xB0, 114}, {0xB1, 431},
    {0xB2, 182},  {0xB3, 31},  {0xB4, 103}, {0xB5, 61},  {0xB6, 121}, {0xB7, 94},
    {0xB8, 60},   {0xB9, 112}, {0xBA, 306}, {0xBD, 40},  {0xC1, 6},   {0xC4, 1},
    {0xC5, 26},   {0xC6, 36},  {0xC9, 20},  {0xCB, 21},  {0xCC, 11},  {0xCD, 4},
    {0xCE, 58},   {0xCF, 11},  {0xD0, 21},  {0xD2, 22},  {0xD3, 14},  {0xD4, 11},
    {0xD5, 35},   {0xD8, 5},   {0xDD, 9},   {0xFF, 505},
}};

// One draw from the table with the C library's random(): a value is chosen with
// probability weight / total. 0 for an empty table or one whose weights are all zero.
uint8_t WeightedRandomByte(std::span<const AIIWeightedByte> table);

// One draw from the bus noise table.
uint8_t RandomBusNoise();
