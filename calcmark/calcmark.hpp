#pragma once
// The formula language: values, errors, tokens, operator trees and evaluation.

#include "calcmark/context.hpp"
#include "calcmark/error.hpp"
#include "calcmark/function.hpp"
#include "calcmark/node.hpp"
#include "calcmark/operator.hpp"
#include "calcmark/text.hpp"
#include "calcmark/token/token.hpp"
#include "calcmark/tree/tree.hpp"
#include "calcmark/value.hpp"
