#pragma once

class AIIComputer;
class QNBAudioMixer;

// The six host outputs of a sound card in the slot: 16-bit sinks at the card's rate, the
// first chip's three voices panned left and the second's right. Once attached the card
// owns them and its detach deletes them; outputs it refuses (no sound card in the slot, a
// processor not at 1,023,000 Hz) are deleted here. False when the card did not take them.
bool CreateMockingboardOutputs(AIIComputer& computer, int slot);
bool CreateMockingboardOutputs(AIIComputer& computer, int slot, QNBAudioMixer& mixer);
