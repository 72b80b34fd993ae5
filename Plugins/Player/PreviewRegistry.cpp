/*
 * Instantiates the registry's members here, where Player is a complete type.
 */
#include "PreviewRegistry.h"

#include "Player.h"

template <class Preview>
constexpr int PreviewRegistry<Preview>::kFirstId;

template class PreviewRegistry<Player>;
