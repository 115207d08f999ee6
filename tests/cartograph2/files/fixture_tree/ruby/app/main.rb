require_relative "lib/tool"
require "json"

Tool.new.run
