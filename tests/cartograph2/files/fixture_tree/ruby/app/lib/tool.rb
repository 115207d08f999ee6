class Tool
  attr_accessor :name

  def run
    puts name
  end
end
