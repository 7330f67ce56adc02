#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace qel
{

class AuxEffect;

/** The aux returns of a synth-tree node: an ordered list of AuxEffect elements, each also a child
    element of the node (which owns it).

    Threading: edited on the message or loading thread under the engine's tree lock; read by the
    audio thread under that lock.
*/
class HasAuxEffectsInterface
{
public:
    HasAuxEffectsInterface() = default;
    virtual ~HasAuxEffectsInterface() = default;

    HasAuxEffectsInterface(const HasAuxEffectsInterface&) = delete;
    HasAuxEffectsInterface& operator=(const HasAuxEffectsInterface&) = delete;

    /** Appends an aux (named "Aux" + first free number when unnamed). Message thread, may
        allocate. */
    virtual void AddAux(std::shared_ptr<AuxEffect> aux) = 0;

    /** Removes one of this node's auxes with its bus. Message thread. */
    virtual void RemoveAux(AuxEffect& aux) = 0;

    /** Removes every aux and every aux bus. Message thread. */
    virtual void ClearAuxes() = 0;

    /** Another name of AddAux used by importers. */
    void AddAuxEffect(std::shared_ptr<AuxEffect> aux) { AddAux(std::move(aux)); }

    /** The auxes in order. Any thread under the tree lock. */
    [[nodiscard]] const std::vector<AuxEffect*>& GetAuxes() const noexcept { return auxes; }
    [[nodiscard]] std::uint32_t GetNumAuxes() const noexcept { return static_cast<std::uint32_t>(auxes.size()); }

protected:
    /** The list itself, for the implementing node. */
    std::vector<AuxEffect*> auxes; // children of the node, in list order
};

} // namespace qel
