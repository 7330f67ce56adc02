#pragma once

#include <atomic>
#include <set>
#include <vector>

#include "engine/element/Element.h"
#include "foundation/Trackable.h"

namespace qel
{

/** An element standing for every element that matches one path, made and shared by the engine
    proxy. Setters fan out to every element that has the parameter; getters return one combined
    value with a mixed flag (status 1 when the elements disagree); connection edits go to every
    element; the structure and parameter signals of its elements are re-emitted as its own.

    It never owns its elements, and it deletes itself when its last element is destroyed (its own
    destroyed signal then tells the engine proxy). Only the engine proxy creates one.

    Thread safety: message thread. The caches are not locked; the dirty flag is atomic.
*/
class ElementProxy final : public Element, public Trackable
{
public:
    /** elements must not be empty. */
    ElementProxy(const std::vector<Element*>& elements, const String& path, const String& instanceName);
    ~ElementProxy() override;

    /** Replaces the element list; the type name becomes the first element's. */
    void SetElements(const std::vector<Element*>& newElements);

    /** The elements, ordered by address. */
    [[nodiscard]] const std::set<Element*>& GetElements() const noexcept { return elements; }
    [[nodiscard]] Element* GetFirstElement() const noexcept { return elements.empty() ? nullptr : *elements.begin(); }

    [[nodiscard]] String GetPath() const override { return path; }
    [[nodiscard]] String MakeUniqueChildName(const String& base, int first) override;
    [[nodiscard]] std::uint32_t MapParameterId(std::uint32_t parameterId) const override;
    void FindElements(const String& pattern, std::vector<Element*>& found) override;

    void SetFloatParameter(std::uint32_t id, float value) override;
    void SetFloatParameterDeferred(std::uint32_t id, float value, bool defer) override;
    [[nodiscard]] float GetFloatParameter(std::uint32_t id, int* status = nullptr) const override;
    [[nodiscard]] ParameterInfo<float>* GetFloatParameterInfo(std::uint32_t id) const override;

    void SetBoolParameter(std::uint32_t id, bool value) override;
    void SetBoolParameterDeferred(std::uint32_t id, bool value, bool defer) override;
    [[nodiscard]] bool GetBoolParameter(std::uint32_t id, int* status = nullptr) const override;
    [[nodiscard]] ParameterInfo<bool>* GetBoolParameterInfo(std::uint32_t id) const override;

    void SetIntParameter(std::uint32_t id, int value) override;
    void SetIntParameterDeferred(std::uint32_t id, int value, bool defer) override;
    [[nodiscard]] int GetIntParameter(std::uint32_t id, int* status = nullptr) const override;
    [[nodiscard]] ParameterInfo<int>* GetIntParameterInfo(std::uint32_t id) const override;

    void SetStringParameter(std::uint32_t id, const String& value) override;
    void SetStringParameterDeferred(std::uint32_t id, const String& value, bool defer) override;
    [[nodiscard]] String GetStringParameter(std::uint32_t id, int* status = nullptr) const override;
    [[nodiscard]] ParameterInfo<String>* GetStringParameterInfo(std::uint32_t id) const override;

    [[nodiscard]] String MakeConnectionName(std::uint32_t parameterId) override;
    ParameterConnection* AddParameterConnection(const ConnectionRequest& request, bool lock) override;
    void RemoveParameterConnection(std::uint32_t parameterId, const String& name, bool lock) override;
    void GetParameterConnections(std::uint32_t parameterId, std::vector<String>& names, bool edition) override;

    /** The first element a proxy stands for; any other element unchanged. For value texts. */
    [[nodiscard]] static const Element* Resolve(const Element& element) noexcept;

private:
    template <typename T>
    struct CacheEntry
    {
        std::uint32_t id;
        T value;
        unsigned mixed;
    };
    template <typename T>
    using Cache = std::vector<CacheEntry<T>>;

    void AddElement(Element* element);
    void RemoveElement(Element* element);
    void ClearCaches() const;
    template <typename T>
    T GetCombined(Cache<T>& cache, std::uint32_t id, int* status) const;
    template <typename T>
    [[nodiscard]] Cache<T>& CacheOf() const;

    void OnElementParameterChanged(const Element& element, unsigned id);
    void OnElementDestroyed(Element* element);
    void OnChildAdded(Element* element, Element* child);
    void OnChildRemoved(Element* element, Element* child);

    const String path;
    std::set<Element*> elements;
    mutable Cache<float> floatCache;
    mutable Cache<int> intCache;
    mutable Cache<bool> boolCache;
    mutable Cache<String> stringCache;
    mutable std::atomic<bool> cacheDirty { false };
};

} // namespace qel
