#pragma once

#include <initializer_list>
#include <memory>

#include "engine/parameters/ElementFactory.h"

namespace qel
{

/** The creator of one built-in element type, stated in the type's own .cpp and handed to the
    factory by its library's type list (see ElementFactory for the whole chain).

    A record is constant data: it is built by the compiler, runs no code while static objects are
    initialised, and is the symbol the library's list names to keep the type in the program.

    In the type's .cpp, at file scope (outside any namespace):
        QEL_REGISTER_ELEMENT(LFO, &qel::ElementTypeRegistration::CreateNamed<qel::LFO>)
        QEL_REGISTER_ELEMENT(Synth, &qel::ElementTypeRegistration::CreateDefault<qel::Synth>)
        QEL_REGISTER_ELEMENT(Part, &qel::Part::Create)
    In the library's list file:
        QEL_DECLARE_ELEMENT(LFO)
        QEL_DECLARE_ELEMENT(Synth)
        void qel::RegisterModulationElementTypes(ElementFactory& factory)
        {
            ElementTypeRegistration::RegisterAll(factory, { &element_types::LFO, ... });
        }
    The first argument is the type name as written in element XML; it must be a row of
    ElementTypeTable. Two type names may share one creator function.
*/
class ElementTypeRegistration
{
public:
    constexpr ElementTypeRegistration(const char* name, ElementFactory::Creator elementCreator) noexcept
        : typeName(name), creator(elementCreator)
    {
    }

    [[nodiscard]] constexpr const char* GetTypeName() const noexcept { return typeName; }
    [[nodiscard]] constexpr ElementFactory::Creator GetCreator() const noexcept { return creator; }

    /** Hands the creator to the factory's built-in entry of this type name
        (ElementFactory::SetBuiltInCreator). Registering again is harmless. False, with an
        assertion, when the name is not a built-in type or the entry has another creator.
        Start-up, message thread. */
    bool Register(ElementFactory& factory) const;

    /** Registers each record in turn; for the library list functions. */
    static void RegisterAll(ElementFactory& factory, std::initializer_list<const ElementTypeRegistration*> types);

    /** Creators for the two usual constructor shapes: an empty instance name, or no argument.
        Instantiated in the type's .cpp, where the class is complete. Any thread, may allocate. */
    template <typename ElementClass> static std::shared_ptr<Element> CreateNamed(const String& /*requestedName*/)
    {
        return std::make_shared<ElementClass>(String());
    }

    template <typename ElementClass> static std::shared_ptr<Element> CreateDefault(const String& /*requestedName*/)
    {
        return std::make_shared<ElementClass>();
    }

private:
    const char* typeName;
    ElementFactory::Creator creator;
};

} // namespace qel

/** Declares the registration record of a built-in type, for its library's list file. */
#define QEL_DECLARE_ELEMENT(TypeName)                                                                                  \
    namespace qel::element_types                                                                                       \
    {                                                                                                                  \
    extern const ::qel::ElementTypeRegistration TypeName;                                                              \
    }

/** Defines the registration record of a built-in type in its own .cpp, at file scope. The
    creator is a function of type ElementFactory::Creator (a capture-less lambda works too). */
#define QEL_REGISTER_ELEMENT(TypeName, ...)                                                                            \
    QEL_DECLARE_ELEMENT(TypeName)                                                                                      \
    namespace qel::element_types                                                                                       \
    {                                                                                                                  \
    constinit const ::qel::ElementTypeRegistration TypeName{#TypeName, __VA_ARGS__};                                   \
    }
