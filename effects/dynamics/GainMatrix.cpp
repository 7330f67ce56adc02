/*
 * Mixes the channels of the output bus through a square table of weights. Each weight is a
 * parameter of its own, registered in a table of ids that the constructor and the generic id
 * mapping share. DoProcess builds one scratch row per output from all inputs, taking each weight
 * from its envelope when that covers the call and from the state otherwise. The rows go back to
 * the bus only after the last one is complete.
 */
#include "effects/dynamics/GainMatrix.h"

#include "engine/element/BlockArena.h"
#include "engine/element/ElementParamEnvelope.h"
#include "engine/element/ElementParameterIds.h"
#include "engine/element/ParameterInfo.h"
#include "engine/element/RenderContext.h"
#include "engine/parameters/ElementTypeRegistration.h"
#include "engine/parameters/MultiplicativeParameterModulation.h"
#include "engine/parameters/ParameterDescription.h"
#include "engine/parameters/ParameterRegistry.h"
#include "foundation/VectorOps.h"
#include "plugin/bus/Bus.h"

#include <algorithm>
#include <string>

QEL_REGISTER_ELEMENT(GainMatrix, &qel::ElementTypeRegistration::CreateNamed<qel::GainMatrix>)

namespace qel
{
namespace
{

using IdTable = std::array<std::array<std::uint32_t, GainMatrix::size>, GainMatrix::size>;

IdTable RegisterCells()
{
    IdTable ids {};
    for (std::uint32_t i = 0; i < GainMatrix::size; ++i)
        for (std::uint32_t o = 0; o < GainMatrix::size; ++o)
        {
            // Names count from 1 while the table counts from 0, so ids[0][1] belongs to
            // "Gain_1_2".
            const std::string name = "Gain_" + std::to_string(i + 1) + "_" + std::to_string(o + 1);
            // Per frame, multiplied by modulation and by voice values, unclamped, as the gain
            // element's volume.
            ParameterDescription<float> cell(name.c_str(), -1.0f, 1.0f, ParameterUnit::Generic, 0, nullptr,
                                             ParameterAccess::ReadWrite, ParameterScope::State,
                                             i == o ? 1.0f : 0.0f, 1);
            cell.SetModulationType(std::make_shared<MultiplicativeParameterModulation>());
            cell.SetVoiceCombination(VoiceCombination::Multiply);
            cell.SetFlag(ParameterFlags::Bounded, false);
            ids[i][o] = ParameterRegistry::GetInstance().RegisterFloat(cell);
        }
    return ids;
}

const IdTable& CellIds()
{
    // Being local to the function, the table is filled on first use, so a caller that runs during
    // static initialisation gets a complete table whatever the order of the source files.
    static const IdTable ids = RegisterCells();
    return ids;
}

// Forces the registration at program start instead of at the first element built.
[[maybe_unused]] const IdTable& cellIdsRegisteredAtStart = CellIds();

/** row = g x input, or row += g x input once something is in the row. */
void Accumulate(std::uint32_t n, const float* input, float* row, float g, bool& accumulated) noexcept
{
    // The first contribution overwrites the row and later ones add to it, so leftovers in the
    // scratch memory are never read. A weight of 1 needs no multiplication.
    if (g == 1.0f)
        accumulated ? VecAdd(n, input, row) : VecCopy(n, input, row);
    else
        accumulated ? VecScaleAdd(row, input, n, g) : VecScaleCopy(n, input, row, g);
    accumulated = true;
}

} // namespace

std::uint32_t GainMatrix::CellId(std::uint32_t input, std::uint32_t output)
{
    // There is no range check: both indices must be below 12.
    return CellIds()[input][output];
}

GainMatrix::GainMatrix(const String& instanceName) : ProcessingElement("GainMatrix", instanceName)
{
    SetDisplayType("Gain Matrix");
    SetStates(std::make_unique<GainMatrixState>(*this), std::make_unique<GainMatrixState>(*this));
    const ParameterRegistry& registry = ParameterRegistry::GetInstance();
    ParameterInfoList<float> floats;
    for (std::uint32_t i = 0; i < size; ++i)
        for (std::uint32_t o = 0; o < size; ++o)
        {
            auto info = MakeParameterInfo(*registry.FindFloat(CellId(i, o)), *this, &GainMatrix::SetGain,
                                          &GainMatrix::GetGain, static_cast<int>(i), static_cast<int>(o));
            // Kept for DoProcess, which asks each info for its envelope; the list takes over the
            // ownership in the next line.
            cells[i][o] = info.get();
            floats.push_back(std::move(info));
        }
    AddParameters("GainMatrix", std::move(floats));
}

std::uint32_t GainMatrix::MapParameterId(std::uint32_t parameterId) const
{
    const std::uint32_t base = ElementParameterIds::Get().GenericBase();
    // The 128 generic ids reach the cells row by row; the last 16 cells have none.
    if (parameterId >= base && parameterId - base < 128)
    {
        // The row is the input and the column the output: k = 13 gives row 1, column 1, which is
        // "Gain_2_2". The highest k, 127, gives "Gain_11_8".
        const std::uint32_t k = parameterId - base;
        return CellId(k / size, k % size);
    }
    return ProcessingElement::MapParameterId(parameterId);
}

void GainMatrix::DoProcess(RenderContext& context, std::uint32_t numFrames, ProcessingElementState& base) noexcept
{
    Bus* const bus = GetOutput(0);
    if (bus == nullptr || bus->IsSilent() || numFrames == 0)
        return;
    // Channels beyond the twelfth are neither read nor written and keep their samples.
    const std::uint32_t channels = std::min(bus->GetNumChannels(), size);
    if (channels == 0)
        return;
    float* const* buffers = bus->GetWritableBuffers();
    if (buffers == nullptr)
        return;

    const std::uint32_t from = base.subBlockPosition;
    // One row of numFrames floats per output: 2 channels and 64 frames take 128 floats.
    auto* const scratch = static_cast<float*>(
        context.GetBlockArena().Allocate(std::size_t { channels } * numFrames * sizeof(float)));
    if (scratch == nullptr)
        return; // no room this block: the bus passes as it is

    const auto& state = static_cast<const GainMatrixState&>(base);
    for (std::uint32_t o = 0; o < channels; ++o)
    {
        float* const row = scratch + std::size_t { o } * numFrames;
        bool accumulated = false;
        for (std::uint32_t i = 0; i < channels; ++i)
        {
            const float* const input = buffers[i] + from;
            ElementParamEnvelope* const holder = cells[i][o] != nullptr ? cells[i][o]->GetEnvelope() : nullptr;
            const auto* const holderState =
                holder != nullptr ? static_cast<const ElementParamEnvelopeState*>(holder->GetStateFor(context)) : nullptr;
            // The envelope must reach the last frame of this call, counted from the start of the
            // block; a shorter or constant one falls through to the stored weight.
            if (holderState != nullptr && ! holderState->constant && holderState->valueBuffer != nullptr &&
                holderState->blockFrames >= from + numFrames)
            {
                const float* const weights = holderState->valueBuffer + from;
                accumulated ? VecMulAdd(numFrames, weights, input, row) : VecMulCopy(numFrames, weights, input, row);
                accumulated = true;
                continue;
            }
            const float g = state.gains[i][o];
            // A weight of 0 leaves the accumulated flag alone, so the first cell that does
            // contribute still overwrites the row.
            if (g != 0.0f)
                Accumulate(numFrames, input, row, g, accumulated);
        }
        // No cell wrote this row, so it still holds whatever the arena memory contained.
        if (! accumulated)
            VecClear(numFrames, row);
    }

    // Copying back any earlier would spoil inputs still needed. In a swap of channels 1 and 2, row
    // 0 holds input 2; written back at once, it would replace input 1 before row 1 had read it.
    for (std::uint32_t c = 0; c < channels; ++c)
        VecCopy(numFrames, scratch + std::size_t { c } * numFrames, buffers[c] + from);
}

} // namespace qel
